// The TCP link's dial-up hooks over the dial-up library, with a fake nmcli.

#include "trennick/net/inet_connection.h"

#include "dialvo/testing/fake_nmcli.h"
#include "platform/testing/child_process.h"
#include "trennick/net/testing/link_station.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace trennick;
using namespace nettest;

namespace {

// RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it; the
// dlclose drops the reference that open added, so checking does not keep the library loaded.
bool dialUpLibraryLoaded() {
    void* library = ::dlopen("libdialvo.so", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) ::dlclose(library);
    return library != nullptr;
}

}  // namespace

// The dial-up library is loaded by the first dial-up call, not with the
// program: a link opened and closed without one leaves it unloaded. Checked
// in a process of its own, in which nothing before has dialled up; the exit
// code names the step that failed.
VELMOOR_TEST_CHILD(dial_up_library_binding) {
    {
        // The idle link lives in this inner block, so it is destroyed before the check below; a
        // library kept loaded by a still-open link would not count.
        RecordingWindow window;
        CInetConnection idle(servicesFor(&window));
        if (!idle.ConnectToLan()) return 1;
    }
    if (dialUpLibraryLoaded()) return 2;
    // The fake service goes in only after the unloaded check; without it LinkDialUp returns 0, as
    // the last test shows, and step 3 would fail.
    fakenm::install();
    RecordingWindow window;
    CInetConnection caller(servicesFor(&window));
    if (caller.LinkDialUp() != 1) return 3;
    if (!dialUpLibraryLoaded()) return 4;
    return caller.IsDialUpLinked() ? 0 : 5;
}

TEST(InetDialUp, TheLibraryLoadsAtTheFirstDialUpCall) {
    // A child process is used because any earlier dial-up test in this process would already have
    // loaded the library; exit 0 means every step passed.
    auto child = velmoor::testing::ChildProcess::start("dial_up_library_binding");
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
}

TEST(InetDialUp, DialsTheEntryAndCallsTheAddressItGave) {
    fakenm::install();
    // With UseServerIp set, the gateway given here becomes the call host, replacing the host typed
    // into the address.
    fakenm::addConnection("isp", {{"connection.type", "gsm"},
                                  {"connection.uuid", "u1"},
                                  {"gsm.username", ""},
                                  {"gsm.password", ""},
                                  {"IP4.GATEWAY", "127.0.0.1"}});
    Station listener(true);
    ASSERT_TRUE(listener.open());
    const WORD port = listener.port();

    RecordingWindow window;
    // The connect-port option carries the listener's port; the call below is expected to use it
    // rather than the ":1" typed in the address.
    CInetConnection caller(servicesFor(&window), InetOptions{"", std::to_string(port), nullptr});
    CommsSettingsRecord comms{};
    comms.UseDialUp = 1;
    comms.UseServerIp = 1;
    std::snprintf(comms.PhoneBookName, sizeof comms.PhoneBookName, "%s", "isp");
    caller.SetCommsSettings(&comms);
    ASSERT_TRUE(caller.ConnectToLan());
    ASSERT_EQ(caller.LinkDialUp(), 1);
    EXPECT_TRUE(caller.IsDialUpLinked());

    // Placing the call first brings the "isp" entry up, then takes its host from that entry.
    caller.ConnectToRemote("typed.example:1", "remote");
    EXPECT_TRUE(fakenm::isActive("isp"));
    EXPECT_EQ(caller.GetCallHost(), "127.0.0.1");
    EXPECT_EQ(caller.GetCallPort(), port);
    // Only the listener's loop runs here, so the caller's TimeToRead is driven inside it to move
    // its connect forward.
    ASSERT_TRUE(listener.runUntil([&] {
        caller.TimeToRead();
        return listener.callsUp == 1;
    }));
    EXPECT_EQ(caller.HangUpDialUp(), 1);
    EXPECT_FALSE(fakenm::isActive("isp"));
}

// A connection name an older program kept in 8-bit text dials the connection
// the service knows by the same letters in UTF-8.
TEST(InetDialUp, AnEntryNameKeptIn8BitTextDialsTheEntryItSpells) {
    fakenm::install();
    fakenm::addConnection("Büro Köln", {{"connection.type", "gsm"},
                                        {"connection.uuid", "u1"},
                                        {"gsm.username", ""},
                                        {"gsm.password", ""},
                                        {"IP4.GATEWAY", "127.0.0.1"}});
    RecordingWindow window;
    CInetConnection caller(servicesFor(&window));
    CommsSettingsRecord comms{};
    comms.UseDialUp = 1;
    comms.UseServerIp = 1;
    std::snprintf(comms.PhoneBookName, sizeof comms.PhoneBookName, "%s", "B\xFCro K\xF6ln");
    caller.SetCommsSettings(&comms);
    ASSERT_EQ(caller.LinkDialUp(), 1);
    caller.ConnectToRemote("typed.example:1", "remote");
    EXPECT_TRUE(fakenm::isActive("Büro Köln"));
    EXPECT_EQ(caller.GetCallHost(), "127.0.0.1");
    EXPECT_EQ(caller.HangUpDialUp(), 1);
    EXPECT_FALSE(fakenm::isActive("Büro Köln"));
}

TEST(InetDialUp, FailedDialPlacesNoCall) {
    fakenm::install();
    fakenm::addConnection("isp", {{"connection.type", "gsm"}, {"connection.uuid", "u1"}});
    // This file makes the fake's activation fail, so LinkDialUp still succeeds and only the dial
    // inside ConnectToRemote fails.
    std::ofstream(fakenm::stateDir() / "fail_up") << "1";
    RecordingWindow window;
    CInetConnection caller(servicesFor(&window));
    CommsSettingsRecord comms{};
    comms.UseDialUp = 1;
    std::snprintf(comms.PhoneBookName, sizeof comms.PhoneBookName, "%s", "isp");
    caller.SetCommsSettings(&comms);
    ASSERT_EQ(caller.LinkDialUp(), 1);
    caller.ConnectToRemote("127.0.0.1:9", "");
    EXPECT_TRUE(caller.IsLinkDown()) << "a failed dial must not leave the link connecting";
    // A later read pass must not revive the failed call.
    EXPECT_GE(caller.TimeToRead(), 0);
    EXPECT_TRUE(caller.IsLinkDown());
}

TEST(InetDialUp, EntriesAreAddedOnceAndParametersKept) {
    fakenm::install();
    for (const char* name : {"Work", "Work VPN", "home"}) {
        fakenm::addConnection(name, {{"connection.type", "pppoe"},
                                     {"connection.uuid", name},
                                     {"pppoe.username", ""},
                                     {"pppoe.password", ""}});
    }
    RecordingWindow window;
    CInetConnection link(servicesFor(&window));
    ASSERT_EQ(link.LinkDialUp(), 1);
    // "HOME" already stands for the service's "home", so the match ignores case; "Work VPN" is not
    // added twice and only "Work" is added, giving three names.
    std::vector<std::string> names = {"HOME", "Work VPN"};
    ASSERT_EQ(link.FillDialUpEntries(names), 1);
    // Sorted first because the order of the filled list is not checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "Work", "Work VPN"}));

    const std::string longUser(300, 'u');
    ASSERT_EQ(link.SetDialUpEntryParams("Work", longUser.c_str(), "pw"), 1);
    std::string user;
    std::string password;
    ASSERT_EQ(link.GetDialUpEntryParams("Work", user, password), 1);
    EXPECT_EQ(user, std::string(255, 'u'));
    EXPECT_EQ(password, "pw");
}

TEST(InetDialUp, WithoutTheServiceTheHooksFail) {
    // With no nmcli on the path, each dial-up hook returns 0 and the link never counts as dial-up
    // linked.
    fakenm::removeFromPath();
    RecordingWindow window;
    CInetConnection link(servicesFor(&window));
    EXPECT_EQ(link.LinkDialUp(), 0);
    EXPECT_FALSE(link.IsDialUpLinked());
    std::vector<std::string> names;
    EXPECT_EQ(link.FillDialUpEntries(names), 0);
    EXPECT_EQ(link.CreateDialUpEntry(), 0);
    EXPECT_EQ(link.HangUpDialUp(), 0);
}
