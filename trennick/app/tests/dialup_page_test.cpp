// The options sheet's network page: a dial-up connection's user name and
// password (and the connection's own name) shown by their letters, stored in
// the settings as the sheet's OK stores them, and handed to the connection's
// entry; a stand-in nmcli keeps the entries in the test's home.

#include "trennick/app/visual_settings.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "dialvo/testing/fake_nmcli.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/net/inet_connection.h"
#include "trennick/net/testing/link_station.h"
#include "trennick/station/frame_settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace trennick;

namespace {

std::string eightBit(const char* utf8) { return ansi_text::ToWindows1252(utf8); }

std::string storedUser() {
    CKcReg comms = ProductKey("Comms");
    char text[512] = {};
    DWORD size = sizeof text;
    comms.GetString(nullptr, "DialUpUser", text, &size);
    return text;
}

std::string entryValue(const std::string& entry, const char* name) {
    std::ifstream in(fakenm::stateDir() / "conn" / entry / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void addPppoe(const std::string& name, const std::string& user = "", const std::string& password = "") {
    fakenm::addConnection(name, {{"connection.type", "pppoe"},
                                 {"connection.uuid", "uuid-" + name},
                                 {"pppoe.username", user},
                                 {"pppoe.password", password}});
}

QLineEdit* userEdit(CTCPSetup& page) { return UiControl<QLineEdit>(&page, 1004); }
QLineEdit* passwordEdit(CTCPSetup& page) { return UiControl<QLineEdit>(&page, 1005); }

// Opens the page over the settings as stored (the program's first link being
// the network), lets `act` work on it, and applies and stores it as the
// sheet's OK does; when `accepted` answers false (the page refused what it
// holds) the sheet stays open and nothing is stored.
void runPage(CInetConnection* inet, const std::function<void(CTCPSetup&)>& act,
             const std::function<bool()>& accepted = {}) {
    CFrameSettings settings;
    settings.ReadCommsSettings(1);
    settings.comms.UseDialUp = inet != nullptr ? 1 : 0;
    CTCPSetup page(settings.comms, inet);
    page.OnInitDialog();
    act(page);
    if (accepted && !accepted()) return;
    page.OnDestroy();
    settings.WriteCommsSettings();
}

}  // namespace

// The user name an older program kept in 8-bit text shows by its letters and,
// left as it showed, keeps its bytes; a name typed with letters beyond the
// Western code page is stored as UTF-8 and shows as typed the next time; a
// name longer in UTF-8 than the field is cut between letters.
TEST(DialUpPage, TheUserNameShowsByItsLettersAndIsStoredWithoutLosingAny) {
    std::string polish;
    for (int i = 0; i < 127; ++i) polish += "Ł";
    std::string cutPolish;
    for (int i = 0; i < 63; ++i) cutPolish += "Ł";
    struct Case {
        const char* what;
        std::string stored;  // the bytes in the settings
        std::string shown;
        std::optional<std::string> typed;
        std::string kept;    // the bytes in the settings after OK
        std::string next;    // what the page shows the next time
    };
    const Case kCases[] = {
        {"8-bit, left as it showed", eightBit("Zoë Œuvre €"), "Zoë Œuvre €", std::nullopt, eightBit("Zoë Œuvre €"),
         "Zoë Œuvre €"},
        {"8-bit, changed", eightBit("Zoë Œuvre €"), "Zoë Œuvre €", "Łukasz Żółć", "Łukasz Żółć", "Łukasz Żółć"},
        {"UTF-8, left as it showed", "Łukasz", "Łukasz", std::nullopt, "Łukasz", "Łukasz"},
        {"longer than the field", "", "", polish, cutPolish, cutPolish},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ProductKey("Comms").SetString(nullptr, "DialUpUser", c.stored.c_str()));
        runPage(nullptr, [&](CTCPSetup& page) {
            EXPECT_EQ(userEdit(page)->text().toStdString(), c.shown);
            if (c.typed) userEdit(page)->setText(QString::fromStdString(*c.typed));
        });
        EXPECT_EQ(storedUser(), c.kept);
        EXPECT_TRUE(ansi_text::IsUtf8(storedUser()) || !c.typed);
        runPage(nullptr, [&](CTCPSetup& page) { EXPECT_EQ(userEdit(page)->text().toStdString(), c.next); });
    }
}

// A dial-up connection whose name and credentials hold letters beyond the
// Western code page shows them as they are; a user name and password typed
// reach the connection's entry as UTF-8, and the connection picked is stored
// by the name the service knows it by.
TEST(DialUpPage, TheConnectionsNameAndCredentialsKeepTheirLetters) {
    fakenm::install();
    addPppoe("Alpha Łódź ☎");
    const std::string entry = "Büro";
    addPppoe(entry, "Zoë", "pässwört€");
    // The entry an older program stored in 8-bit text is found by its letters.
    ASSERT_TRUE(ProductKey("Comms").SetString(nullptr, "PhoneBookName", eightBit("Büro").c_str()));
    nettest::RecordingWindow window;
    CInetConnection inet(nettest::servicesFor(&window));
    ASSERT_EQ(inet.LinkDialUp(), 1);

    runPage(&inet, [&](CTCPSetup& page) {
        auto* entries = UiControl<QComboBox>(&page, 1008);
        ASSERT_EQ(entries->count(), 2);
        EXPECT_EQ(entries->itemText(0).toStdString(), "Alpha Łódź ☎");
        EXPECT_EQ(entries->currentText().toStdString(), entry);
        EXPECT_EQ(userEdit(page)->text().toStdString(), "Zoë");
        EXPECT_EQ(passwordEdit(page)->text().toStdString(), "pässwört€");
        userEdit(page)->setText(QStringLiteral("Łukasz Żółć"));
        passwordEdit(page)->setText(QStringLiteral("Grüße Ł€"));
    });
    EXPECT_EQ(entryValue(entry, "pppoe.username"), "Łukasz Żółć");
    EXPECT_EQ(entryValue(entry, "pppoe.password"), "Grüße Ł€");
    EXPECT_EQ(storedUser(), "Łukasz Żółć");
    CKcReg comms = ProductKey("Comms");
    char name[512] = {};
    DWORD size = sizeof name;
    comms.GetString(nullptr, "PhoneBookName", name, &size);
    EXPECT_EQ(std::string(name), entry);

    // Left as they showed, they reach the entry unchanged.
    runPage(&inet, [&](CTCPSetup& page) {
        EXPECT_EQ(userEdit(page)->text().toStdString(), "Łukasz Żółć");
        EXPECT_EQ(passwordEdit(page)->text().toStdString(), "Grüße Ł€");
    });
    EXPECT_EQ(entryValue(entry, "pppoe.username"), "Łukasz Żółć");
    EXPECT_EQ(entryValue(entry, "pppoe.password"), "Grüße Ł€");
}

// A user name kept in 8-bit text goes to the connection's entry by its
// letters, as UTF-8, the only text the network service keeps.
TEST(DialUpPage, AUserNameKeptIn8BitTextReachesTheEntryAsUtf8) {
    fakenm::install();
    addPppoe("Werk");
    nettest::RecordingWindow window;
    CInetConnection inet(nettest::servicesFor(&window));
    ASSERT_EQ(inet.LinkDialUp(), 1);
    ASSERT_EQ(inet.SetDialUpEntryParams("Werk", eightBit("Zoë Œuvre").c_str(), eightBit("€uro").c_str()), 1);
    EXPECT_EQ(entryValue("Werk", "pppoe.username"), "Zoë Œuvre");
    EXPECT_EQ(entryValue("Werk", "pppoe.password"), "€uro");
    // A name longer than the entry's field is cut between letters.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "Ł";
    ASSERT_EQ(inet.SetDialUpEntryParams("Werk", longName.c_str(), ""), 1);
    const std::string kept = entryValue("Werk", "pppoe.username");
    EXPECT_EQ(kept, longName.substr(0, 254));
}

// A connection whose name is longer than the settings' field is stored cut
// between letters, as UTF-8.
TEST(DialUpPage, ALongConnectionNameIsStoredCutBetweenLetters) {
    fakenm::install();
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "Ł";  // 200 bytes
    addPppoe(longName);
    nettest::RecordingWindow window;
    CInetConnection inet(nettest::servicesFor(&window));
    ASSERT_EQ(inet.LinkDialUp(), 1);

    runPage(&inet, [&](CTCPSetup& page) {
        EXPECT_EQ(UiControl<QComboBox>(&page, 1008)->currentText().toStdString(), longName);
    });
    CKcReg comms = ProductKey("Comms");
    char name[512] = {};
    DWORD size = sizeof name;
    comms.GetString(nullptr, "PhoneBookName", name, &size);
    EXPECT_EQ(std::string(name), longName.substr(0, 126));
}

// A connection whose name is longer than the settings' field, picked, is
// stored cut between letters and found by that cut again: the page shows it
// picked the next time, and the call dials it.
TEST(DialUpPage, AConnectionWithALongNameIsFoundAgainByTheNameKept) {
    fakenm::install();
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "Ł";  // 200 bytes
    longName += " Nord";
    addPppoe("Außenstelle");
    addPppoe(longName);
    nettest::RecordingWindow window;
    CInetConnection inet(nettest::servicesFor(&window));
    ASSERT_EQ(inet.LinkDialUp(), 1);

    std::vector<std::string> complaints;
    const OptionsHooks hooks{{}, [&](const std::string& text) { complaints.push_back(text); }};
    runPage(&inet, [&](CTCPSetup& page) {
        auto* entries = UiControl<QComboBox>(&page, 1008);
        ASSERT_EQ(entries->count(), 2);
        ASSERT_EQ(entries->itemText(0).toStdString(), "Außenstelle");
        entries->setCurrentIndex(1);
        EXPECT_TRUE(page.Validate(hooks));
    });
    EXPECT_TRUE(complaints.empty());
    runPage(&inet, [&](CTCPSetup& page) {
        EXPECT_EQ(UiControl<QComboBox>(&page, 1008)->currentText().toStdString(), longName)
            << "the connection picked was not found by the name kept";
    });

    // The call dials the connection the kept name is the start of.
    CFrameSettings settings;
    settings.ReadCommsSettings(1);
    ASSERT_EQ(fixed_text::Read(settings.comms.PhoneBookName), longName.substr(0, 126));
    CommsSettingsRecord record{};
    record.UseDialUp = 1;
    fixed_text::Write(record.PhoneBookName, fixed_text::Read(settings.comms.PhoneBookName));
    CInetConnection caller(nettest::servicesFor(&window));
    caller.SetCommsSettings(&record);
    ASSERT_EQ(caller.LinkDialUp(), 1);
    caller.ConnectToRemote("127.0.0.1:9", "");
    EXPECT_TRUE(fakenm::isActive(longName)) << "the call did not dial the connection picked";
    EXPECT_EQ(caller.HangUpDialUp(), 1);
}

// A connection whose name the field would keep cut to the start of another
// connection's name too (or to another's whole name) is refused when picked,
// with the reason, and nothing is stored; a connection the cut names alone is
// taken.
TEST(DialUpPage, AConnectionItsKeptNameWouldNotFindIsRefused) {
    std::string start;
    for (int i = 0; i < 63; ++i) start += "Ł";
    start += " ";  // 127 bytes: what the field keeps of each name below that goes on
    const struct {
        const char* what;
        std::vector<std::string> names;  // in the order the service lists them
        int picked;
        bool taken;
    } kCases[] = {
        {"two long names that begin alike", {start + "Nord", start + "Süd"}, 0, false},
        {"a long name that begins as a short one", {start, start + "Süd"}, 1, false},
        {"the short one of these", {start, start + "Süd"}, 0, true},
        {"a long name beginning as no other", {"Außenstelle", start + "Süd"}, 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fakenm::install();
        std::filesystem::remove_all(fakenm::stateDir() / "conn");
        for (const std::string& name : c.names) addPppoe(name);
        ASSERT_TRUE(ProductKey("Comms").SetString(nullptr, "PhoneBookName", "Früher"));
        nettest::RecordingWindow window;
        CInetConnection inet(nettest::servicesFor(&window));
        ASSERT_EQ(inet.LinkDialUp(), 1);

        std::vector<std::string> complaints;
        const OptionsHooks hooks{{}, [&](const std::string& text) { complaints.push_back(text); }};
        bool accepted = false;
        runPage(&inet, [&](CTCPSetup& page) {
            auto* entries = UiControl<QComboBox>(&page, 1008);
            ASSERT_EQ(entries->count(), static_cast<int>(c.names.size()));
            entries->setCurrentIndex(c.picked);
            ASSERT_EQ(entries->currentText().toStdString(), c.names[c.picked]);
            accepted = page.Validate(hooks);
        }, [&] { return accepted; });
        EXPECT_EQ(accepted, c.taken);
        if (c.taken) {
            EXPECT_TRUE(complaints.empty());
            runPage(&inet, [&](CTCPSetup& page) {
                EXPECT_EQ(UiControl<QComboBox>(&page, 1008)->currentText().toStdString(), c.names[c.picked]);
            });
        } else {
            EXPECT_EQ(complaints, std::vector<std::string>{kConnectionNameTooLongText});
            CKcReg comms = ProductKey("Comms");
            char name[512] = {};
            DWORD size = sizeof name;
            comms.GetString(nullptr, "PhoneBookName", name, &size);
            EXPECT_EQ(std::string(name), "Früher") << "a refused connection was stored";
        }
    }
}
