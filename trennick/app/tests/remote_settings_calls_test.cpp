// A site's remote settings over time and calls, through the real program and
// the stand-in site (its own process, over TCP on loopback): settings sent a
// day after they were fetched keep the site's clock; a call that ends before
// the site has answered an upload ends that upload here, and the operator or
// the kit learns that the settings were not confirmed; the editor, left open
// while another site is called or opened again on its defaults, sends the
// site nothing before its own settings are fetched.

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/testing/kit_proxy.h"
#include "trennick/app/testing/listen_ports.h"
#include "trennick/app/testing/settings_editor_pages.h"
#include "morvel/morvel_lib.h"
#include "platform/folders.h"
#include "platform/time_convert.h"
#include "tavicore/db_lumo.h"
#include "tavicore/record_convert.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/link/packet_connection.h"
#include "trennick/remset/remote_set_list.h"
#include "trennick/remset/remote_set_mgr.h"
#include "trennick/station/station_messages.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

using namespace trennick;
using namespace apptest;

namespace {

namespace fs = std::filesystem;

fs::path home() { return platform::homeFolder(); }

// The stand-in site with a settings list of its own (named after `tag`),
// without video; `options` add to its command line.
struct SiteWithList {
    fs::path list;
    LoggedSite site;
    SiteWithList(const std::string& name, const std::string& tag, const std::string& options = {})
        : list(home() / ("settings-" + tag + ".bin")),
          site("--no-video --name '" + name + "' --settings '" + list.string() + "' " + options) {
        std::error_code error;
        fs::remove(list, error);
    }
};

bool idle(QWidget* sheet) { return UiControl<QPushButton>(sheet, 1521)->isVisible(); }
bool sendEnabled(QWidget* sheet) { return UiControl<QPushButton>(sheet, 1521)->isEnabled(); }

void click(QWidget* parent, int id) {
    auto* button = UiControl<QPushButton>(parent, id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
}

QString siteNameShown(QWidget* sheet) { return UiControl<QLineEdit>(showPage(sheet, 242), 260)->text(); }

// The messages the editor lists once it is idle again; empty when it stayed busy.
QStringList messagesOnceIdle(QWidget* sheet) {
    QListWidget* list = nullptr;
    if (!pumpUntil([&] {
            list = UiControl<QListWidget>(dialog(sheet, 241), 252);
            return list != nullptr && list->count() > 0 && idle(sheet);
        })) {
        return {};
    }
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The operator's program calling a site, with its settings manager.
struct Operator {
    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;
    CRemoteSetMgr* mgr = nullptr;

    Operator(const std::string& instance, const LoggedSite& site) {
        app = std::make_unique<CKivApp>(callSiteArgs(instance, site), "", quietServices(&ui));
        EXPECT_TRUE(app->InitInstance());
        EXPECT_TRUE(pumpUntil([&] {
            frame = app->MainFrame();
            return frame != nullptr && frame->PostCreateDone();
        }));
        EXPECT_TRUE(inCall()) << site.log();
        mgr = frame != nullptr ? frame->GetRemoteSetMgr() : nullptr;
    }
    ~Operator() {
        if (app) app->ExitInstance();
    }
    // The call is up (the program has told it so) and the site's hardware profile is in.
    bool inCall() {
        auto profile = std::make_unique<tagHWProfile>();
        return pumpUntil(
            [&] {
                if (!frame->Connection()->IsConnected() || !frame->Station().CallToldUp()) return false;
                frame->RemoteDB()->GetHWProfiles(profile.get(), 0);
                return profile->adaptersNumber == 1;
            },
            std::chrono::seconds(60));
    }
    bool callEnded() {
        return pumpUntil([&] { return !frame->Connection()->IsLinkUp(); }, std::chrono::seconds(60));
    }
    // Remote settings opened, and the site's settings fetched into it.
    QWidget* openAndFetch() {
        frame->OnCommand(ID_REMOTE_SETTINGS);
        QWidget* sheet = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (sheet = editorSheet()) != nullptr; }));
        if (sheet == nullptr) return nullptr;
        const int stored = mgr->ListsStored();
        click(sheet, 1520);
        EXPECT_TRUE(pumpUntil([&] { return mgr->ListsStored() == stored + 1 && idle(sheet); }));
        return sheet;
    }
};

// The site's clock as the list the site keeps carries it (seconds, its wall time).
std::optional<DWORD> siteClockIn(const fs::path& list) {
    const std::string bytes = readAll(list);
    for (std::size_t at = 0; at + sizeof(SetListHeader) <= bytes.size();) {
        SetListHeader h{};
        std::memcpy(&h, bytes.data() + at, sizeof h);
        if (h.wSize < sizeof h) break;
        if (h.wSettingsID == ID_SETTINGS_SITE_INFO && at + 14 <= bytes.size()) {
            DWORD seconds = 0;
            std::memcpy(&seconds, bytes.data() + at + 10, sizeof seconds);
            return seconds;
        }
        at += h.wSize;
    }
    return std::nullopt;
}

SYSTEMTIME daysBefore(const SYSTEMTIME& time, int days) {
    CStructConvertor convert;
    LONG seconds = 0;
    EXPECT_TRUE(convert.SysTimeToTime_t(time, &seconds));
    SYSTEMTIME earlier{};
    EXPECT_TRUE(convert.Time_tToSysTime(seconds - days * 86400, &earlier));
    return earlier;
}

// Settings fetched yesterday and sent today with the site's clock kept: the
// clock the site is sent is its clock at the fetch plus all the time since,
// the day included (not the time of day alone, which set it a day back).
TEST(RemoteSettingsCalls, SettingsSentTheDayAfterTheFetchKeepTheSitesClock) {
    SiteWithList site("Gare „Nord“ – Café", "clock");
    ASSERT_TRUE(site.site.valid()) << site.site.log();
    Operator op("46", site.site);
    ASSERT_NE(op.mgr, nullptr);
    IRemSetDB* store = op.mgr->Store();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(op.mgr->DownloadSettings(), 1);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == 1; })) << site.site.log();

    auto settings = std::make_unique<tagRemSettings>();
    ASSERT_EQ(store->Get(settings.get()), RSDB_OK);
    // The site's name as the site sends it, in Windows-1252.
    EXPECT_EQ(std::string(settings->SiteInfo.szSiteName), "Gare \x84Nord\x93 \x96 Caf\xE9");
    EXPECT_EQ(settings->SiteInfo.eTimeSyncOption, TIME_SYNC_OPTION_NONE);
    // As fetched a day ago: the site's clock and this PC's then.
    settings->SiteInfo.tSysTime = daysBefore(settings->SiteInfo.tSysTime, 1);
    settings->SiteInfo.sTimeLastDownloadTime = daysBefore(settings->SiteInfo.sTimeLastDownloadTime, 1);
    std::strcpy(settings->Adapter[0].Camera[0].szName, "Jürgen Öz");
    ASSERT_EQ(store->Set(settings.get()), RSDB_OK);

    LONG before = 0;
    ASSERT_TRUE(CStructConvertor().SysTimeToTime_t(platform::currentLocalTime(), &before));
    ASSERT_EQ(op.mgr->UploadSettings(), 1);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->UploadsFinished() == 1; })) << site.site.log();
    LONG after = 0;
    ASSERT_TRUE(CStructConvertor().SysTimeToTime_t(platform::currentLocalTime(), &after));

    // The stand-in site's clock is this PC's.
    const std::optional<DWORD> sent = siteClockIn(site.list);
    ASSERT_TRUE(sent.has_value());
    EXPECT_GE(LONG(*sent), before - 5);
    EXPECT_LE(LONG(*sent), after + 5);
}

TEST(RemoteSettingsCalls, TheCallEndingBeforeTheSiteAnswersAnUploadEndsItAndSaysSo) {
    SiteWithList site("Gare „Nord“ – Café", "unanswered", "--unanswered-settings");
    ASSERT_TRUE(site.site.valid()) << site.site.log();
    uitest::Guard guard(200);
    Operator op("47", site.site);
    ASSERT_NE(op.mgr, nullptr);
    QWidget* sheet = op.openAndFetch();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Gare „Nord“ – Café"));
    UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(1, 0)->setText(QStringLiteral("Jürgen Öz"));

    uitest::whenModal([](QWidget* modal) { UiControl<QPushButton>(modal, IDYES)->click(); });
    click(sheet, 1521);
    // The site has the list but says nothing; the editor waits for its word.
    ASSERT_TRUE(pumpUntil([&] { return site.site.said("not answered"); }, std::chrono::seconds(60))) << site.site.log();
    EXPECT_FALSE(idle(sheet));
    site.site.process().kill(SIGKILL);
    ASSERT_TRUE(op.callEnded());

    const QStringList said = messagesOnceIdle(sheet);
    ASSERT_EQ(said.size(), 1) << "the editor stayed busy or said more: " << said.join(" | ").toStdString();
    EXPECT_NE(said[0].indexOf(QStringLiteral("call ended")), -1) << said[0].toStdString();
    EXPECT_EQ(op.mgr->UploadsFinished(), 0);
    // The edits are still there to be sent again.
    EXPECT_EQ(UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(1, 0)->text(), QStringLiteral("Jürgen Öz"));
}

// The operator's program with a kit client attached, which has fetched the
// site's settings into a profile file.
struct KitOnSite {
    Operator op;
    KitProxy proxy;
    fs::path profile = home() / "Profil Jürgen Öz.bin";

    KitOnSite(const std::string& instance, const LoggedSite& site) : op(instance, site) {
        CTessIntegration* kit = op.app->GetTessIntegration();
        EXPECT_NE(kit, nullptr);
        if (kit == nullptr || proxy.attach(kit->hwnd()) != 0) return;
        op.frame->Settings().caldrin.Flags[0] = 1;  // queued files go at once
        EXPECT_EQ(request(67), 0);
        EXPECT_TRUE(pumpUntil([&] { return proxy.heard(kTessGetProfileDone) != nullptr; }, std::chrono::seconds(60)));
        EXPECT_TRUE(proxy.heard(kTessGetProfileDone) && at16(proxy.heard(kTessGetProfileDone)->payload, 260) == 1);
    }
    // A profile request (67 fetch, 68 send) of the profile file.
    LRESULT request(WORD code) {
        std::vector<BYTE> p(kTessPayloadBytes, 0);
        std::memcpy(p.data(), profile.c_str(), profile.string().size());
        return proxy.request(code, p);
    }
    // How the kit heard that its profile was sent: its result, or nothing
    // while it heard nothing.
    std::optional<WORD> sendDone() {
        if (!pumpUntil([&] { return proxy.heard(kTessSetProfileDone) != nullptr; })) return std::nullopt;
        const KitProxy::Received& done = *proxy.heard(kTessSetProfileDone);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(done.payload.data())), profile.string());
        return at16(done.payload, 260);
    }
};

// The kit's profile sent to a site whose call ends before it answers: the
// kit hears that the profile was not set.
TEST(RemoteSettingsCalls, TheCallEndingBeforeTheSiteAnswersTellsTheKitItsProfileWasNotSet) {
    SiteWithList site("Gare „Nord“ – Café", "kit-unanswered", "--unanswered-settings");
    ASSERT_TRUE(site.site.valid()) << site.site.log();
    KitOnSite kit("48", site.site);
    ASSERT_NE(kit.proxy.heard(kTessGetProfileDone), nullptr);
    ASSERT_EQ(kit.request(68), 0);
    ASSERT_TRUE(pumpUntil([&] { return site.site.said("not answered"); }, std::chrono::seconds(60))) << site.site.log();
    EXPECT_EQ(kit.proxy.heard(kTessSetProfileDone), nullptr);
    site.site.process().kill(SIGKILL);
    ASSERT_TRUE(kit.op.callEnded());
    EXPECT_EQ(kit.sendDone(), std::optional<WORD>(0)) << "the kit was not told that its profile was not set";
}

// The kit's profile that the site refuses (with its error list): the kit
// hears that the profile was not set; the call goes on.
TEST(RemoteSettingsCalls, TheSiteRefusingTheKitsProfileTellsTheKitItWasNotSet) {
    SiteWithList site("Gare „Nord“ – Café", "kit-refused", "--refuse-settings");
    ASSERT_TRUE(site.site.valid()) << site.site.log();
    KitOnSite kit("45", site.site);
    ASSERT_NE(kit.proxy.heard(kTessGetProfileDone), nullptr);
    ASSERT_EQ(kit.request(68), 0);
    EXPECT_EQ(kit.sendDone(), std::optional<WORD>(0)) << "the kit was not told that its profile was not set\n"
                                                      << site.site.log();
    EXPECT_TRUE(site.site.said("refused as told")) << site.site.log();
    EXPECT_TRUE(kit.op.frame->Connection()->IsConnected());
}

// Site after site with the editor open: the settings fetched from the first
// are not sent to the second (its Send waits for the second's own settings),
// and once fetched, the second's own go back to it.
TEST(RemoteSettingsCalls, AnotherSiteCalledWithTheEditorOpenIsSentNothingBeforeItsOwnAreFetched) {
    SiteWithList first("Gare „Nord“ – Café", "first");
    SiteWithList second("Jürgen Öz Lager", "second");
    ASSERT_TRUE(first.site.valid() && second.site.valid()) << first.site.log() << second.site.log();
    uitest::Guard guard(200);
    Operator op("49", first.site);
    ASSERT_NE(op.mgr, nullptr);
    QWidget* sheet = op.openAndFetch();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Gare „Nord“ – Café"));
    EXPECT_TRUE(sendEnabled(sheet));

    first.site.process().kill(SIGKILL);
    ASSERT_TRUE(op.callEnded());
    op.frame->AutoConnect(second.site.address());
    ASSERT_TRUE(op.inCall()) << second.site.log();
    ASSERT_NE(editorSheet(), nullptr);
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Gare „Nord“ – Café"));
    EXPECT_FALSE(sendEnabled(sheet)) << "the first site's settings could be sent to the second";

    const int stored = op.mgr->ListsStored();
    click(sheet, 1520);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == stored + 1 && idle(sheet); })) << second.site.log();
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Jürgen Öz Lager"));
    ASSERT_TRUE(sendEnabled(sheet));
    uitest::whenModal([](QWidget* modal) { UiControl<QPushButton>(modal, IDYES)->click(); });
    click(sheet, 1521);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->UploadsFinished() == 1 && idle(sheet); })) << second.site.log();
    const std::string kept = readAll(second.list);
    auto settings = std::make_unique<tagRemSettings>();
    RemoteSetListHost plain;
    ASSERT_TRUE(CRemoteSetList(plain).DispatchList(reinterpret_cast<const BYTE*>(kept.data()), DWORD(kept.size()),
                                                   *settings));
    // The name goes back byte for byte as the site sent it (Windows-1252).
    EXPECT_EQ(std::string(settings->SiteInfo.szSiteName), "J\xFCrgen \xD6z Lager");
    EXPECT_EQ(countOf(first.site.log(), "bytes taken"), 0u);
}

// The editor closed and opened again in the same call starts from its
// defaults: its Send waits for the site's own settings, fetched again, so the
// defaults never overwrite them; those fetched go back with the edit.
TEST(RemoteSettingsCalls, TheEditorOpenedAgainSendsNothingBeforeTheSitesSettingsAreFetchedAgain) {
    SiteWithList site("Gare „Nord“ – Café", "reopened");
    ASSERT_TRUE(site.site.valid()) << site.site.log();
    uitest::Guard guard(200);
    Operator op("44", site.site);
    ASSERT_NE(op.mgr, nullptr);
    QWidget* sheet = op.openAndFetch();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Gare „Nord“ – Café"));
    EXPECT_TRUE(sendEnabled(sheet));

    click(sheet, 1522);
    ASSERT_TRUE(pumpUntil([&] { return editorSheet() == nullptr; }));
    op.frame->OnCommand(ID_REMOTE_SETTINGS);
    ASSERT_TRUE(pumpUntil([&] { return (sheet = editorSheet()) != nullptr; }));
    EXPECT_TRUE(siteNameShown(sheet).isEmpty()) << "not the defaults: " << siteNameShown(sheet).toStdString();
    EXPECT_FALSE(sendEnabled(sheet)) << "the editor's defaults could be sent over the site's settings";

    const int stored = op.mgr->ListsStored();
    click(sheet, 1520);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->ListsStored() == stored + 1 && idle(sheet); })) << site.site.log();
    EXPECT_EQ(siteNameShown(sheet), QStringLiteral("Gare „Nord“ – Café"));
    ASSERT_TRUE(sendEnabled(sheet));
    UiControl<QTableWidget>(showPage(sheet, 206), 229)->item(1, 0)->setText(QStringLiteral("Jürgen Öz"));
    uitest::whenModal([](QWidget* modal) { UiControl<QPushButton>(modal, IDYES)->click(); });
    click(sheet, 1521);
    ASSERT_TRUE(pumpUntil([&] { return op.mgr->UploadsFinished() == 1 && idle(sheet); })) << site.site.log();
    const std::string kept = readAll(site.list);
    auto settings = std::make_unique<tagRemSettings>();
    RemoteSetListHost plain;
    ASSERT_TRUE(CRemoteSetList(plain).DispatchList(reinterpret_cast<const BYTE*>(kept.data()), DWORD(kept.size()),
                                                   *settings));
    EXPECT_EQ(std::string(settings->SiteInfo.szSiteName), "Gare \x84Nord\x93 \x96 Caf\xE9");
    EXPECT_STREQ(settings->Adapter[0].Camera[1].szName, "Jürgen Öz");
    EXPECT_EQ(countOf(site.site.log(), "bytes taken"), 1u) << site.site.log();
}

}  // namespace
