#include "trennick/app/main_frame.h"
#include "trennick/app/frame_panels.h"
#include "trennick/station/frame_settings.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "tavicore/product_key.h"
#include "common/ansi_text.h"
#include "common/kc_reg.h"

#include "trennick/app/testing/app_test_support.h"
#include "trennick/app/kiv_app.h"
#include "resources/glossel_ids.h"
#include "platform/process.h"
#include "trennick/station/remote_requests.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/book/bc_wnd.h"
#include "platform/testing/file_size_limit.h"
#include "trennick/image/image_wnd.h"
#include "tavicore/db_lumo.h"
#include "tavicore/stations_mgr.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/station/station_messages.h"
#include "trennick/kit/tess_integration.h"
#include "trennick/link/cards.h"
#include "trennick/link/common_base.h"
#include "trennick/link/link_payloads.h"
#include "trennick/link/serial_out_command.h"
#include "trennick/ui/extension_icon_style.h"
#include "trennick/ui/lcd_panel.h"
#include "trennick/video/video_main.h"
#include "tavicore/ui/debrief_interface.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/station_info.h"
#include "trennick/link/testing/hello_login_record.h"
#include "trennick/link/testing/sink_transport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QGuiApplication>
#include <QScreen>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLayout>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>

using namespace trennick;
using namespace apptest;

namespace {

// A link whose peer is played by the test: tokens are fed in as if they had
// arrived, and whatever the link writes is taken and dropped.
class ScriptedLink : public CPacketConnection {
public:
    explicit ScriptedLink(const LinkServices& services)
        : CPacketConnection(services, makeKeepingTransport()), line(static_cast<SinkTransport&>(Transport())) {}
    void feed(std::string_view token, const std::vector<BYTE>& body = {}) {
        std::vector<BYTE> payload(token.begin(), token.end());
        payload.insert(payload.end(), body.begin(), body.end());
        CheckAcknowledgment(payload.data(), static_cast<DWORD>(payload.size()));
    }
    SinkTransport& line;
    bool& up = line.up;  // the call is up while the test says so
    std::vector<BYTE>& written = line.written;
};

ScriptedLink* g_link = nullptr;

std::unique_ptr<CPacketConnection> makeScriptedLink(const LinkServices& services) {
    auto link = std::make_unique<ScriptedLink>(services);
    g_link = link.get();
    return link;
}

// The hello of a peer of this program's protocol.
void greet(ScriptedLink& link) {
    StationInfoBlock peer{};
    peer.length = kStationInfoBytes;
    peer.protocolNumber = kOwnProtocolNumber;
    peer.capabilities = kCapNewLayout;
    const std::vector<BYTE> hello = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peer, true);
    link.feed({reinterpret_cast<const char*>(hello.data()), hello.size()});
}

// Starts a program on the scripted link and brings its call up, the peer
// logged in as the administrator.
struct ConnectedFrame {
    AnsweringUi ui;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;

    explicit ConnectedFrame(const char* instance, bool showWindows = false) {
        SetModemLinkFactory(&makeScriptedLink);
        AppServices services = quietServices(&ui);
        services.showWindows = showWindows;
        // A station that is set up: the shown frame runs no setup wizard.
        if (showWindows) storeCard(instance + 2, "Contrôle Nord", "555-0133");
        app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/M", instance}, "",
                                        std::move(services));
        EXPECT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        EXPECT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
        StationInfoBlock peer{};
        peer.length = kStationInfoBytes;
        peer.protocolNumber = kOwnProtocolNumber;
        peer.capabilities = kCapNewLayout;
        // A fresh home's administrator has no password.
        WriteHelloLogin(peer.userRecord, "admin", "");
        const std::vector<BYTE> hello = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peer, true);
        g_link->feed({reinterpret_cast<const char*>(hello.data()), hello.size()});
        g_link->feed(tokenText(ID_DSVD_OKHELLO));
        g_link->up = true;
    }
    ~ConnectedFrame() {
        g_link->up = false;
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app->ExitInstance();
        app.reset();
        SetModemLinkFactory(nullptr);
        g_link = nullptr;
    }
};

void appendLe16(std::vector<BYTE>& out, WORD v) {
    out.push_back(static_cast<BYTE>(v & 0xFF));
    out.push_back(static_cast<BYTE>(v >> 8));
}

// One record of a hardware-profile list: an adapter (kind 2) or a camera (7) with its name.
std::vector<BYTE> profileRecord(WORD kind, WORD adapter, WORD index, const std::string& name) {
    std::vector<BYTE> fields;
    if (kind == 7) appendLe16(fields, 0);
    std::vector<BYTE> text(30, 0);
    std::memcpy(text.data(), name.data(), name.size());
    fields.insert(fields.end(), text.begin(), text.end());
    std::vector<BYTE> r;
    appendLe16(r, static_cast<WORD>(8 + fields.size()));
    appendLe16(r, kind);
    appendLe16(r, adapter);
    appendLe16(r, index);
    r.insert(r.end(), fields.begin(), fields.end());
    return r;
}

std::string_view asText(const std::vector<BYTE>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Everything the link asks of its host reaches the real frame: the peer's
// identity lands in the station directory with its profile, a text request
// switches an output of this station's profile, a notice is shown in the
// timed box, a checksum error lights the data lamp and a serial-out answer
// reaches the frame.
TEST(MainFrame, LinkHostHooksReachTheRealFrame) {
    ConnectedFrame c("/U24");
    CMainFrame* frame = c.frame;
    ASSERT_TRUE(g_link->IsConnected());
    ASSERT_NE(stationsMgr, nullptr);

    // The frame told the peer who it is right after the hello.
    ASSERT_TRUE(pumpUntil([&] {
        return asText(g_link->written).find("<SiteInfo>") != std::string_view::npos;
    }));

    SiteInfoBlock site{};
    std::strcpy(site.guid, "{5A1E0000-0000-4000-8000-00000000A1A1}");
    std::strcpy(site.siteName, "North Gate");
    std::strcpy(site.sitePhone, "555-0100");
    g_link->feed(asText(buildGuardedPayload(tokenText(ID_DSVD_SITEINFO), reinterpret_cast<const BYTE*>(&site),
                                            sizeof site)));
    BYTE held[kSiteInfoBytes];
    ASSERT_TRUE(frame->GetSiteInfo(held));

    std::vector<BYTE> list = profileRecord(2, 0, 0, "Yard");
    const auto camera = profileRecord(7, 0, 0, "Gate cam");
    list.insert(list.end(), camera.begin(), camera.end());
    g_link->feed(asText(buildGuardedPayload(tokenText(ID_DSVD_HWPROFILE_V1_2), list.data(),
                                            static_cast<DWORD>(list.size()))));
    // The remote settings database holds the profile ...
    auto profile = std::make_unique<tagHWProfile>();
    ASSERT_NE(frame->RemoteDB()->GetHWProfiles(profile.get(), 0), 0);
    EXPECT_STREQ(profile->adapters[0].name, "Yard");
    // ... and the station directory the peer's real name and phone.
    IZoStationsMgr* directory = stationsMgr->Get();
    ASSERT_NE(directory, nullptr);
    auto record = std::make_unique<ZoStationRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->version = kZoStationRecordVersion;
    directory->StartQueryStation(site.guid);
    directory->ReadStationInfo();
    ASSERT_EQ(directory->GetStationInfo(record.get()), S_OK);
    EXPECT_STREQ(record->name, "North Gate");
    EXPECT_STREQ(record->phone, "555-0100");
    EXPECT_EQ(record->adapterNum, 1u);

    // A text request switches output 3 of adapter 0 of this station's
    // profile. The link's read never waits for this station's settings: they
    // are read, changed and written on the frame's thread after it.
    g_link->feed("<LumoraRPC><2><0><3><1>");
    EXPECT_EQ(frame->LocalDB(), nullptr) << "the read loaded this station's settings itself";
    ASSERT_TRUE(pumpUntil([&] {
        return frame->LocalDB() != nullptr && frame->LocalDB()->GetHWProfiles(profile.get(), 0) != 0 &&
               profile->adapters[0].relays[3].status == 1;
    }));
    EXPECT_EQ(profile->adapters[0].relays[3].state, 0) << "the relay's kind stays";
    g_link->feed("<LumoraRPC><2><0><3><0>");
    ASSERT_TRUE(pumpUntil([&] {
        frame->LocalDB()->GetHWProfiles(profile.get(), 0);
        return profile->adapters[0].relays[3].status == 0;
    }));

    // A peer's notice is shown and leaves the call up.
    g_link->feed("<NOTIFYRPC><1><2><0>");
    ASSERT_TRUE(pumpUntil([&] { return frame->LastNotice() == UiString(kStrNotice2); }));
    EXPECT_FALSE(frame->LastNotice().empty());
    EXPECT_TRUE(g_link->IsConnected());

    // A site info whose checksum is wrong lights the data lamp.
    std::vector<BYTE> bad = buildGuardedPayload(tokenText(ID_DSVD_SITEINFO), reinterpret_cast<const BYTE*>(&site),
                                                sizeof site);
    bad.back() ^= 0x01;
    EXPECT_FALSE(frame->LcdPanel()->IsElementShown(LcdElement::DataLamp));
    g_link->feed(asText(bad));
    ASSERT_TRUE(pumpUntil([&] { return frame->LcdPanel()->IsElementShown(LcdElement::DataLamp); }));
}

// A serial-out answer in a type-9 bucket is handed to the frame.
TEST(MainFrame, SerialOutBucketsReachTheFrame) {
    ConnectedFrame c("/U25");
    CMainFrame* frame = c.frame;
    // The bucket as a peer's link writes it.
    LinkServices services;
    ScriptedLink peer(services);
    peer.up = true;
    greet(peer);
    CSerialOutCommand command;
    WORD length = 0;
    ASSERT_TRUE(command.BuildTermSerialOut(2, length));
    const std::size_t before = peer.written.size();
    ASSERT_GT(peer.SendSerialOutCommand(command.Message(), length), 0);
    std::vector<BYTE> wire(peer.written.begin() + static_cast<std::ptrdiff_t>(before), peer.written.end());
    ASSERT_FALSE(wire.empty());
    DWORD fill = static_cast<DWORD>(wire.size());
    wire.resize(wire.size() + 1024);
    ASSERT_EQ(g_link->FilterPollBuff(wire, fill), 1);
    ASSERT_TRUE(pumpUntil([&] { return frame->SerialOutMessages() == 1; }));
}

// A card the peer sent is fetched from the link by the frame's loop and goes
// to the card display; the picture name the peer wrote into its card is never
// taken as a path here (only a picture that arrived as a file is).
TEST(MainFrame, ReceivedCardIsFetchedAndItsWireNameIsNoPath) {
    SetModemLinkFactory(&makeScriptedLink);
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/M", "/U23"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    ASSERT_EQ(frame->Connection(), g_link);

    StationInfoBlock peer{};
    peer.length = kStationInfoBytes;
    peer.protocolNumber = kOwnProtocolNumber;
    peer.capabilities = kCapNewLayout;
    const std::vector<BYTE> hello = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peer, true);
    g_link->feed({reinterpret_cast<const char*>(hello.data()), hello.size()});
    g_link->feed(tokenText(ID_DSVD_OKHELLO));
    g_link->up = true;
    ASSERT_TRUE(g_link->IsConnected());

    frame->Requests()->SetReceivedFilePath("unchanged");
    tagBusinessCard card{};
    std::strcpy(card.name, "North Gate");
    std::strcpy(card.picture, "../../outside.jpg");
    g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card));
    ASSERT_NE(g_link->GetCardStatus(1) & kCardReceived, 0);
    ASSERT_TRUE(pumpUntil([&] { return (g_link->GetCardStatus(1) & kCardReceived) == 0; }));
    EXPECT_EQ(frame->Requests()->ReceivedFilePath(), "");

    g_link->up = false;
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    // The transfer window tells of its closing by a posted message, which
    // the frame may handle after its panels went with it.
    ASSERT_TRUE(platform::IsWindow(frame->Hwnd()));
    platform::SendMessage(frame->Hwnd(), kMsgChildClosed, 2, static_cast<LPARAM>(kChildFileTransfer) << 16);
    app.ExitInstance();
    SetModemLinkFactory(nullptr);
    g_link = nullptr;
}

// The card window shows the connected site's card for that call only: it is
// cleared when the peer ends the call and when this station hangs up.
TEST(MainFrame, PeersCardIsClearedWhenItsCallEnds) {
    ConnectedFrame c("/U19");
    CMainFrame* frame = c.frame;
    auto receiveCard = [&](const char* name) {
        tagBusinessCard card{};
        std::strcpy(card.name, name);
        std::strcpy(card.text2, "555-0100");
        g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card));
        return pumpUntil([&] {
            return frame->HisCardShown() && frame->HisCardWindow()->CaptionText().rfind(name, 0) == 0;
        });
    };
    ASSERT_TRUE(receiveCard("North Gate"));

    // The peer hangs up: the line goes down and the link is reset, as its
    // transport does at the end of a call.
    g_link->up = false;
    g_link->ResetLinkState();
    ASSERT_TRUE(pumpUntil([&] { return !frame->HisCardShown(); }));
    EXPECT_EQ(frame->HisCardWindow()->CaptionText(), "");

    // The next call's card, then this station hangs up.
    greet(*g_link);
    g_link->feed(tokenText(ID_DSVD_OKHELLO));
    g_link->up = true;
    ASSERT_TRUE(receiveCard("South Gate"));
    EXPECT_TRUE(frame->MakeDisconnect(kReasonNone, 0));
    EXPECT_FALSE(frame->HisCardShown());
    EXPECT_EQ(frame->HisCardWindow()->CaptionText(), "");
}

// The local picture and the peer's card sit under the buttons, the picture
// above the card, whichever is needed first; both show while the frame is
// expanded (the card once one arrived) and hide when it is collapsed.
TEST(MainFrame, PictureAndCardSitUnderTheButtonsWhenShown) {
    ConnectedFrame c("/U31");
    CMainFrame* frame = c.frame;
    tagBusinessCard card{};
    std::strcpy(card.name, "East Gate");
    g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card));
    ASSERT_TRUE(pumpUntil([&] { return frame->HisCardShown(); }));
    EXPECT_FALSE(frame->HisCardWindow()->isVisibleTo(frame));  // collapsed

    frame->OnCommand(ID_EXPAND);
    auto* column = qobject_cast<QVBoxLayout*>(frame->centralWidget()->layout());
    ASSERT_NE(column, nullptr);
    const int picture = column->indexOf(frame->LocalImage());
    const int cardAt = column->indexOf(frame->HisCardWindow());
    EXPECT_GT(picture, 0);
    EXPECT_EQ(cardAt, picture + 1);
    EXPECT_NE(column->itemAt(column->count() - 1)->spacerItem(), nullptr);  // the stretch stays last
    EXPECT_TRUE(frame->LocalImage()->isVisibleTo(frame));
    EXPECT_TRUE(frame->HisCardWindow()->isVisibleTo(frame));

    frame->OnCommand(ID_COLLAPSE);
    EXPECT_FALSE(frame->LocalImage()->isVisibleTo(frame));
    EXPECT_FALSE(frame->HisCardWindow()->isVisibleTo(frame));
}

// The shown window is as high collapsed, and as high expanded, whether it
// started so or was toggled to it: the button band, and the lower band too
// when expanded (a shown window's layout grows it to fit the panels the
// toggle shows before the toggle sizes it); the expanded window shows its
// local picture and the peer's card whole.
TEST(MainFrame, EachExpandStateHasOneHeightWhicheverWayItCameTo) {
    uitest::Guard guard(120);
    struct Road {
        bool startExpanded;
        WPARAM toggle;  // 0: none
        bool expanded;
        int height;
    };
    const Road roads[] = {
        {false, 0, false, 150}, {true, ID_COLLAPSE, false, 150}, {true, 0, true, 422}, {false, ID_EXPAND, true, 422},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(std::to_string(road.startExpanded) + " " + std::to_string(road.toggle));
        {
            gcsVlmInsID = "\\Velmoor41";
            CFrameSettings settings;
            settings.ReadScreenSettings(kCaptionHeight, kMenuHeight, kFrameHeight);
            settings.screen.expanded = road.startExpanded ? 1 : 0;
            settings.WriteScreenSettings();
        }
        ConnectedFrame c("/U41", true);
        CMainFrame* frame = c.frame;
        ASSERT_TRUE(pumpUntil([&] { return frame->isVisible(); }));
        if (road.toggle != 0) frame->OnCommand(road.toggle);
        EXPECT_EQ(frame->Settings().screen.expanded != 0, road.expanded);
        EXPECT_EQ(frame->height(), road.height);
        EXPECT_TRUE(frame->minimumSize() == frame->size() && frame->maximumSize() == frame->size())
            << "the frame can be resized or maximised: " << frame->maximumHeight();
        if (!road.expanded) continue;
        // The shown window asks where to file the peer's card; the card
        // stays on show when the dialog is cancelled.
        bool asked = false;
        uitest::whenModal([&](QWidget* w) {
            asked = true;
            if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        });
        tagBusinessCard card{};
        std::strcpy(card.name, "Tor Süd Ölhafen");
        g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card));
        ASSERT_TRUE(pumpUntil([&] { return frame->HisCardShown() && asked; }));
        frame->centralWidget()->layout()->activate();
        EXPECT_EQ(frame->height(), road.height);
        for (QWidget* panel : {static_cast<QWidget*>(frame->LocalImage()), static_cast<QWidget*>(frame->HisCardWindow())}) {
            ASSERT_TRUE(panel->isVisibleTo(frame));
            const QRect inFrame(panel->mapTo(frame, QPoint(0, 0)), panel->size());
            EXPECT_TRUE(frame->rect().contains(inFrame)) << inFrame.y() << " + " << inFrame.height();
        }
    }
}

// The expanded window's card of the connected site shows its caption's two
// lines whole at the panel's own size: the phone line lies inside the caption
// box and above the information line, which lies whole inside the card.
TEST(MainFrame, ThePeersCardShowsItsNameAndPhoneWhole) {
    uitest::Guard guard(120);
    {
        gcsVlmInsID = "\\Velmoor53";
        CFrameSettings settings;
        settings.ReadScreenSettings(kCaptionHeight, kMenuHeight, kFrameHeight);
        settings.screen.expanded = 1;
        settings.WriteScreenSettings();
    }
    ConnectedFrame c("/U53", true);
    CMainFrame* frame = c.frame;
    ASSERT_TRUE(pumpUntil([&] { return frame->isVisible(); }));
    bool filingAsked = false;
    uitest::whenModal([&](QWidget* w) {  // where to file the card: cancelled
        filingAsked = true;
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    });
    tagBusinessCard card{};
    const std::string name = ansi_text::ToWindows1252("Poste \u20ac \u0152 \u0161 \u2013 \u00fc");
    const std::string phone = ansi_text::ToWindows1252("555 \u2013 0103 S\u00fcd");
    const std::string details = ansi_text::ToWindows1252("Entr\u00e9e nord, cam\u00e9ra \u00e0 gauche");
    std::memcpy(card.name, name.data(), name.size());
    std::memcpy(card.text2, phone.data(), phone.size());
    std::memcpy(card.text3, details.data(), details.size());
    g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card));
    ASSERT_TRUE(pumpUntil([&] { return frame->HisCardShown() && frame->HisCardWindow()->isVisible(); }));
    frame->centralWidget()->layout()->activate();
    CBCWnd* panel = frame->HisCardWindow();
    EXPECT_EQ(panel->height(), 120);
    auto* caption = panel->findChild<QPlainTextEdit*>(UiControlName(CBCWnd::kCaptionId));
    auto* info = panel->findChild<QPlainTextEdit*>(UiControlName(CBCWnd::kField1Id));
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(caption->document()->blockCount(), 2);
    EXPECT_EQ(caption->document()->lastBlock().text(), QString::fromUtf8("555 \u2013 0103 S\u00fcd"));
    EXPECT_EQ(info->toPlainText(), QString::fromUtf8("Entr\u00e9e nord, cam\u00e9ra \u00e0 gauche"));

    // The rectangles in the panel, as each text window lays its lines out.
    auto inPanel = [&](QPlainTextEdit* edit, const QRect& r) {
        return QRect(edit->viewport()->mapTo(panel, r.topLeft()), r.size());
    };
    const QRect captionBox = inPanel(caption, caption->viewport()->rect());
    const QRect phoneLine = inPanel(caption, caption->cursorRect(QTextCursor(caption->document()->lastBlock())));
    const QRect infoBox = inPanel(info, info->viewport()->rect());
    const QRect infoLine = inPanel(info, info->cursorRect(QTextCursor(info->document()->firstBlock())));
    EXPECT_GE(phoneLine.top(), captionBox.top());
    EXPECT_LE(phoneLine.bottom(), captionBox.bottom())
        << "the phone line ends at " << phoneLine.bottom() << ", the caption box at " << captionBox.bottom();
    EXPECT_LT(phoneLine.bottom(), infoLine.top());
    EXPECT_LT(captionBox.bottom(), infoBox.top());
    EXPECT_LE(infoLine.bottom(), infoBox.bottom());
    EXPECT_LE(infoBox.bottom(), panel->rect().bottom());
    uitest::saveScreenshot(frame, "main_frame_peers_card");
    // The card is asked about before the window goes, which would end the dialog itself.
    EXPECT_TRUE(pumpUntil([&] { return filingAsked; })) << "the card was never offered for filing";
}

// The local picture panel of the expanded frame shows its save and copy
// buttons whole: each lies within the panel, the panel within the frame's own
// width, and each label fits the room its button's style leaves for it;
// before a picture and after one taller than the panel.
TEST(MainFrame, TheLocalPicturePanelShowsItsButtonsWholeWithinTheFrame) {
    ConnectedFrame c("/U38", true);
    CMainFrame* frame = c.frame;
    frame->OnCommand(ID_EXPAND);
    CLocalImage* panel = frame->LocalImage();
    ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(frame->width(), 322);

    auto expectWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        QApplication::processEvents();
        const QRect inFrame(panel->mapTo(frame, QPoint(0, 0)), panel->size());
        EXPECT_EQ(inFrame.x(), 3);
        EXPECT_EQ(inFrame.width(), 322 - 3 - 23);
        EXPECT_EQ(inFrame.height(), 115);
        for (QPushButton* button : {panel->SaveButton(), panel->CopyButton()}) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(panel->rect().contains(button->geometry())) << button->x() << " + " << button->width();
            EXPECT_TRUE(button->isVisibleTo(panel));
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_GE(room.width(), QFontMetrics(button->font()).horizontalAdvance(button->text()));
        }
        EXPECT_FALSE(panel->SaveButton()->geometry().intersects(panel->CopyButton()->geometry()));
        const QRect picture = panel->ImageWindow()->geometry();
        EXPECT_TRUE(panel->rect().contains(picture) || picture.isEmpty());
        EXPECT_LT(picture.right(), panel->SaveButton()->x());
    };
    expectWhole("no picture yet");

    // A picture taller than the panel, from a file with a non-ASCII name.
    const std::string path = std::string(frame->Settings().general.HomeDir) + "/Südtor Kamera.bmp";
    QImage image(176, 144, QImage::Format_RGB888);
    image.fill(QColor(40, 90, 160));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    ASSERT_TRUE(panel->ShowImageFile(path.c_str(), "Südtor", FALSE));
    expectWhole("a picture shown");
    // Its shape kept within the panel's height.
    EXPECT_EQ(panel->ImageWindow()->width(), 140);
    EXPECT_EQ(panel->ImageWindow()->height(), 115);
}

// The menu holds every command the window offers, minus the ones the frame
// takes out; each command either acts or says that its window is not there
// yet, and none of them ends the call by itself.
TEST(MainFrame, MenuToolbarButtonsAndEveryCommand) {
    ConnectedFrame c("/U26");
    CMainFrame* frame = c.frame;
    CFrameMenu* menu = frame->Menu();
    ASSERT_NE(menu, nullptr);
    for (WPARAM removed : kRemovedMenuItems) EXPECT_EQ(menu->Action(removed), nullptr) << removed;
    for (WPARAM id : {ID_APP_ABOUT, ID_USERS, ID_STATISTICS, ID_OPTIONS, ID_CONNECT_CONNECT, ID_APP_EXIT_CMD}) {
        EXPECT_NE(menu->Action(id), nullptr) << id;
    }
    // The toolbar's six check buttons.
    ASSERT_NE(frame->ToolBar(), nullptr);
    std::vector<WPARAM> toolbar;
    for (QAction* a : frame->ToolBar()->actions()) {
        EXPECT_TRUE(a->isCheckable());
        toolbar.push_back(static_cast<WPARAM>(a->data().toULongLong()));
    }
    EXPECT_EQ(toolbar, (std::vector<WPARAM>{32892, 32893, 32894, 32895, 32896, 32897}));
    // The button row: no speakerphone on this line, so connect and not phone.
    CFrameButtonRow* buttons = frame->ButtonRow();
    EXPECT_TRUE(buttons->IsShown(ID_CONNECT_CONNECT));
    EXPECT_FALSE(buttons->IsShown(ID_PHONE));
    EXPECT_FALSE(buttons->Button(ID_CONNECT_CONNECT)->Bitmaps().up == 0);
    EXPECT_EQ(frame->width(), 322);

    // Update handlers while the call is up.
    EXPECT_TRUE(frame->UpdateCommand(ID_HOLD_CALL).enabled);
    EXPECT_FALSE(frame->UpdateCommand(ID_HOLD_CALL).checked);
    EXPECT_EQ(frame->OnToolTipText(ID_HOLD_CALL), UiString(kStrHoldCall));
    // The hold button holds the call on this side, and releases it.
    frame->OnCommand(ID_HOLD_CALL);
    EXPECT_EQ(g_link->GetHoldStatus() & kHoldLocal, kHoldLocal);
    EXPECT_TRUE(frame->UpdateCommand(ID_HOLD_CALL).checked);
    EXPECT_EQ(frame->OnToolTipText(ID_HOLD_CALL), UiString(kStrCallHeld));
    frame->OnCommand(ID_HOLD_CALL);
    EXPECT_EQ(g_link->GetHoldStatus() & kHoldLocal, 0);
    EXPECT_FALSE(frame->UpdateCommand(ID_HOLD_CALL).checked);
    // Posted commands that name the state wanted (the kit's): twice the same
    // request before the frame serves them holds, or releases, once.
    for (LPARAM wanted : {kHoldCallWantedOn, kHoldCallWantedOff}) {
        const int expected = wanted == kHoldCallWantedOn ? kHoldLocal : 0;
        platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_HOLD_CALL, wanted);
        platform::PostMessage(frame->Hwnd(), trennick::WM_COMMAND, ID_HOLD_CALL, wanted);
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(g_link->GetHoldStatus() & kHoldLocal, expected) << wanted;
    }
    EXPECT_TRUE(frame->UpdateCommand(ID_OPEN_CHAT).enabled);
    EXPECT_FALSE(frame->UpdateCommand(ID_UPGRADE_SITE).enabled);
    EXPECT_FALSE(frame->UpdateCommand(ID_CONNECT_CONNECT).enabled);
    menu->UpdateAll();
    EXPECT_FALSE(menu->Action(ID_CONNECT_CONNECT)->isEnabled());

    // Every command of the menu and the toolbar, but those that end the call
    // or the program.
    std::vector<WPARAM> ids = menu->Ids();
    ids.insert(ids.end(), toolbar.begin(), toolbar.end());
    for (WPARAM id : ids) {
        if (id == ID_APP_EXIT_CMD || id == ID_CONNECT_DISCONNECT || id == ID_LISTEN) continue;
        SCOPED_TRACE(id);
        frame->UpdateCommand(id);
        frame->OnCommand(id);
        EXPECT_TRUE(g_link->IsConnected());
    }
    EXPECT_TRUE(frame->AboutShown());
    // "Activity log..." started the log viewer program; it runs on by itself
    // and is ended here.
    std::vector<pid_t> viewers;
    EXPECT_TRUE(pumpUntil([&] { return !(viewers = platform::findProcesses("chronview")).empty(); }));
    for (pid_t viewer : viewers) {
        ::kill(viewer, SIGTERM);
        EXPECT_TRUE(pumpUntil([&] { return !platform::processRuns(viewer); }));
    }
    auto said = [&](const std::string& what) {
        for (const auto& m : c.ui.messages) {
            if (m.rfind(what, 0) == 0 && m.find("not available") != std::string::npos) return true;
        }
        return false;
    };
    // The program's own windows opened instead (its dialogs wait for nobody
    // while it runs hidden), the event explorer on its own thread.
    ASSERT_NE(frame->VideoMain()->Debrief(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return frame->VideoMain()->Debrief()->Explorer() != nullptr; }));
    for (const char* own : {"The statistics window", "The file transfer window", "The chat window",
                            "The settings editor", "The setup wizard", "The site book", "The event explorer"}) {
        EXPECT_FALSE(said(own)) << own;
    }
    ASSERT_NE(frame->Panels(), nullptr);
    EXPECT_NE(frame->Panels()->TransferWindow(), nullptr);
    EXPECT_NE(frame->Panels()->Chat(), nullptr);
    EXPECT_EQ(frame->ChatWindow(), frame->Panels()->Chat());
    EXPECT_NE(frame->Panels()->Statistics(), nullptr);
    // Lock and unlock went to the site; its acknowledgement sets the check mark.
    g_link->feed(tokenText(ID_DSVD_LOCKSERVERACK));
    ASSERT_TRUE(pumpUntil([&] { return frame->SiteLocked(); }));
    EXPECT_TRUE(frame->UpdateCommand(ID_UNLOCK_SITE).checked);

    // Messages that carry data own it: taken or not, it goes with the message
    // (the leak check at exit sees any that does not).
    platform::PostMessageOwned(frame->Hwnd(), kMsgDebriefStart, 0, std::make_unique<std::array<BYTE, 264>>());
    platform::PostMessageOwned(frame->Hwnd(), kMsgVideoWindowRecord, 0, std::make_unique<std::array<BYTE, 20>>());
    struct Counted : PostedObject {
        explicit Counted(int& n) : count(n) {}
        ~Counted() override { ++count; }
        int& count;
    };
    int deleted = 0;
    platform::PostMessageOwned<PostedObject>(frame->Hwnd(), kMsgDeleteObject, 0,
                                             std::make_unique<Counted>(deleted));
    ASSERT_TRUE(pumpUntil([&] { return deleted == 1; }));
    // The site's record-mode answers light their lamps.
    platform::PostMessage(frame->Hwnd(), kMsgRecordModeFixed, 96, 0);
    platform::PostMessage(frame->Hwnd(), kMsgMemoryFull, 98, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->RecordMode() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return frame->LcdPanel()->IsElementShown(LcdElement::MarkE); }));
    EXPECT_TRUE(frame->LcdPanel()->IsElementShown(LcdElement::MarkD));
    platform::PostMessage(frame->Hwnd(), kMsgRecModeCyclic, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->RecordMode() == 1; }));
    EXPECT_FALSE(frame->LcdPanel()->IsElementShown(LcdElement::MarkD));
}

// At the window's own width every button's label fits its button, and every
// button and menu title lies inside the window.
TEST(MainFrame, EveryButtonAndMenuTextShowsWholeAtTheWindowsWidth) {
    ConnectedFrame c("/U27");
    CMainFrame* frame = c.frame;
    frame->show();
    ASSERT_TRUE(pumpUntil([&] { return frame->isVisible(); }));
    EXPECT_EQ(frame->width(), 322);
    uitest::saveScreenshot(frame, "main_window_labels");
    // The labels of the faces, in the font they are drawn with.
    const std::map<WPARAM, const char*> labels = {
        {ID_CONNECT_CONNECT, "Call"}, {ID_PHONE, "Phone"},         {ID_CONNECT_DISCONNECT, "Hang up"},
        {ID_RESTART_VIDEO, "Video"},  {ID_FILE_TRANSFER, "Files"}, {ID_OPEN_CHAT, "Chat"},
        {ID_OPTIONS, "Setup"},        {ID_COLLAPSE, "Less"},       {ID_EXPAND, "More"},
        {ID_HOLD_CALL, "Hold"},       {ID_TOGGLE_ARM, "Arm"},      {ID_DEBRIEF_BUTTON, "Events"},
        {ID_TALK, "Talk"},            {ID_ADDRESS_BOOK, "Cards"},
    };
    QFont face("DejaVu Sans");
    face.setPixelSize(9);
    face.setBold(true);
    const QFontMetrics faceMetrics(face);
    constexpr int kBorders = 4;  // the face's border line and a pixel of air on each side
    for (const auto& [id, button] : frame->ButtonRow()->Buttons()) {
        SCOPED_TRACE(id);
        ASSERT_EQ(labels.count(id), 1u);
        EXPECT_LE(faceMetrics.horizontalAdvance(QString::fromLatin1(labels.at(id))) + kBorders, button->width())
            << labels.at(id);
        if (button->isHidden()) continue;
        EXPECT_LE(button->mapTo(frame, QPoint(button->width(), 0)).x(), frame->width()) << labels.at(id);
    }
    QMenuBar* bar = frame->menuBar();
    const QFontMetrics menuMetrics(bar->font());
    for (QAction* menu : bar->actions()) {
        SCOPED_TRACE(menu->text().toStdString());
        const QRect place = bar->actionGeometry(menu);
        ASSERT_FALSE(place.isEmpty());
        EXPECT_LE(place.right(), bar->width());
        EXPECT_LE(menuMetrics.horizontalAdvance(QString(menu->text()).remove('&')), place.width());
    }
}

// The width of the label drawn on a picture button's face: the columns
// between its border lines holding a pixel of another colour than the face.
int faceLabelWidth(QWidget* button) {
    const QImage face = button->grab().toImage();
    const QRgb back = face.pixel(2, 2);
    int first = -1, last = -1;
    for (int x = 2; x < face.width() - 2; ++x) {
        for (int y = 2; y < face.height() - 2; ++y) {
            if (face.pixel(x, y) != back) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// Each button of the second row shows the picture of the command it carries,
// and its tool tip names that command: the hold button reads "Hold", its tip
// is the hold text, and pressing it holds the call (the picture's label as
// wide as the command's name drawn in the faces' font).
TEST(MainFrame, EachSecondRowButtonsPictureNamesItsCommand) {
    ConnectedFrame c("/U39");
    CMainFrame* frame = c.frame;
    struct Case {
        WPARAM id;
        const char* label;
        UINT tip;
    };
    const Case cases[] = {
        {ID_EXPAND, "More", 29123}, {ID_HOLD_CALL, "Hold", kStrHoldCall}, {ID_DEBRIEF_BUTTON, "Events", 1186},
        {ID_TALK, "Talk", 65261},   {ID_ADDRESS_BOOK, "Cards", 0},
    };
    QFont font("DejaVu Sans");
    font.setPixelSize(9);
    font.setBold(true);
    const QFontMetrics metrics(font);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        CBitmapButton* button = frame->ButtonRow()->Button(k.id);
        ASSERT_NE(button, nullptr);
        button->resize(button->sizeHint());
        EXPECT_NEAR(faceLabelWidth(button), metrics.tightBoundingRect(k.label).width(), 2);
        EXPECT_EQ(frame->OnToolTipText(k.id), k.tip != 0 ? UiString(k.tip) : std::string());
    }
    // The command the hold picture carries.
    frame->OnCommand(ID_HOLD_CALL);
    EXPECT_EQ(g_link->GetHoldStatus() & kHoldLocal, kHoldLocal);
}

// The snapshots a connection left behind are removed after it, and only
// while the General switch allows it.
TEST(MainFrame, SnapshotsOfAConnectionAreRemoved) {
    ConnectedFrame c("/U27");
    CMainFrame* frame = c.frame;
    const std::string folder = std::string(frame->Settings().general.HomeDir) + "/Snapshots";
    std::filesystem::create_directories(folder);
    auto make = [&](const char* name) { std::ofstream(folder + "/" + name) << "x"; };
    for (const char* n : {"QbSnap.bmp", "HDSnap.JPG", "DOAEvent.TRG", "keep.txt"}) make(n);
    frame->Settings().general.Flags[0] &= ~1;
    frame->SnapshotIsRemove();
    EXPECT_TRUE(std::filesystem::exists(folder + "/QbSnap.bmp"));
    frame->Settings().general.Flags[0] |= 1;
    frame->SnapshotIsRemove();
    for (const char* n : {"QbSnap.bmp", "HDSnap.JPG", "DOAEvent.TRG"}) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + n)) << n;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/keep.txt"));
    // Beside a received file.
    const std::string received = folder + "/in/Event_1.trg";
    std::filesystem::create_directories(folder + "/in");
    for (const char* n : {"in/QbSnap.JPG", "in/HDSnap.bmp"}) make(n);
    frame->RemoveRemoteSnap(received);
    EXPECT_FALSE(std::filesystem::exists(folder + "/in/QbSnap.JPG"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/in/HDSnap.bmp"));
}

// The peer's lines open the chat window and show there, with no box per line.
TEST(MainFrame, ChatTextOpensTheChatWindowNotBoxes) {
    ConnectedFrame c("/U28");
    CMainFrame* frame = c.frame;
    const std::string path = frame->ChatCapturePath();
    std::filesystem::remove(path);
    LinkServices services;
    ScriptedLink peer(services);
    peer.up = true;
    greet(peer);
    for (const char* line : {"first line", "second line", "third line"}) {
        peer.written.clear();
        ASSERT_GT(peer.SendChatString(line), 0);
        std::vector<BYTE> wire = peer.written;
        DWORD fill = static_cast<DWORD>(wire.size());
        wire.resize(wire.size() + 1024);
        ASSERT_EQ(g_link->FilterPollBuff(wire, fill), 1);
    }
    ASSERT_TRUE(pumpUntil([&] {
        return frame->Panels()->Chat() != nullptr &&
               frame->Panels()->Chat()->Conversation().find("third line") != std::string::npos;
    }));
    const std::string shown = frame->Panels()->Chat()->Conversation();
    for (const char* line : {"first line", "second line", "third line"}) {
        EXPECT_NE(shown.find(std::string("<< ") + line), std::string::npos) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "no capture was asked for";
    // Nothing was put in a box: no message at all, not even "not available".
    EXPECT_TRUE(c.ui.messages.empty());
}

// The site's panel, alarm and record-mode tokens and its requests about our
// video reach the real frame; each bucket the read pass takes lights the data
// lamp briefly, and a file block that fails its check lights it for longer.
TEST(MainFrame, PeerTokensAndTheDataLampReachTheRealFrame) {
    ConnectedFrame c("/U29");
    CMainFrame* frame = c.frame;
    CLcdPanel* lcd = frame->LcdPanel();

    // Armed polling triggers and an enabled, armed control panel: the site is armed.
    g_link->feed(tokenText(ID_DSVD_ENABLEPOLLTRIGGERS));
    g_link->feed(tokenText(ID_DSVD_CPISENABLED));
    g_link->feed(tokenText(ID_DSVD_CPISARMED));
    ASSERT_TRUE(pumpUntil([&] { return lcd->IsElementShown(LcdElement::MarkC); }));
    g_link->feed(tokenText(ID_DSVD_CPISDISARMED));
    ASSERT_TRUE(pumpUntil([&] { return !lcd->IsElementShown(LcdElement::MarkC); }));
    g_link->feed(tokenText(ID_DSVD_RPCDISARMISACCEPT));
    ASSERT_TRUE(pumpUntil([&] { return !frame->Station().IsSystemArmed(); }));
    g_link->feed(tokenText(ID_DSVD_SETRECMODEFIX));
    ASSERT_TRUE(pumpUntil([&] { return frame->RecordMode() == 2; }));
    g_link->feed(tokenText(ID_DSVD_SETRECMODECYC));
    ASSERT_TRUE(pumpUntil([&] { return frame->RecordMode() == 1; }));
    const std::size_t told = c.ui.messages.size();
    g_link->feed(tokenText(ID_DSVD_ENABLEDISABLEALARMREJECT));
    ASSERT_TRUE(pumpUntil([&] { return c.ui.messages.size() == told + 1; }));

    // Our video, paused, resumed and closed by the peer.
    const BYTE picture[16] = {};
    g_link->SetVideoStatus(0, 3);
    ASSERT_FALSE(frame->MyVideoPausedByPeer());
    g_link->feed(tokenText(ID_DSVD_VIDEORPAUSE));
    ASSERT_TRUE(pumpUntil([&] { return frame->MyVideoPausedByPeer(); }));
    EXPECT_EQ(g_link->SendFrame(kVideoBucket, picture, sizeof picture), 0);
    g_link->feed(tokenText(ID_DSVD_VIDEORRESUME));
    ASSERT_TRUE(pumpUntil([&] { return !frame->MyVideoPausedByPeer(); }));
    EXPECT_GT(g_link->SendFrame(kVideoBucket, picture, sizeof picture), 0);
    g_link->feed(tokenText(ID_DSVD_VIDEORPAUSE));
    ASSERT_TRUE(pumpUntil([&] { return frame->MyVideoPausedByPeer(); }));
    g_link->feed(tokenText(ID_DSVD_CLOSEYOURVIDEO));
    ASSERT_TRUE(pumpUntil([&] { return !frame->MyVideoPausedByPeer(); }));
    EXPECT_EQ(g_link->GetLocalVideoStatus(), VIDEO_CLOSED);

    // The data lamp: briefly for a bucket ...
    auto readPass = [&](WORD type, std::string_view payload, const char* check) {
        std::vector<BYTE> wire(payload.size() + 1024);
        DWORD fill = buildBucketWithCheck(wire, type, reinterpret_cast<const BYTE*>(payload.data()),
                                          static_cast<DWORD>(payload.size()), kOwnProtocolNumber, 0,
                                          static_cast<DWORD>(wire.size()), check);
        ASSERT_GT(fill, 0u);
        ASSERT_EQ(g_link->FilterPollBuff(wire, fill), 1);
    };
    // The read on the program's own thread lights it in place, not through a
    // message that would wake the loop once more.
    ASSERT_TRUE(pumpUntil([&] { return !lcd->IsElementShown(LcdElement::DataLamp); }));
    readPass(kChatBucket, "a line", nullptr);
    EXPECT_TRUE(lcd->IsElementShown(LcdElement::DataLamp));
    ASSERT_TRUE(pumpUntil([&] {
        return lcd->IsElementShown(LcdElement::DataLamp) && lcd->HoldMs(LcdElement::DataLamp) == kActivityLampMs;
    }));
    // ... and for longer for a file block whose check fails, the brief lamp
    // not replacing it.
    g_link->feed("<Send NF><Name><lamp.bin><Size><10>");
    ASSERT_EQ(g_link->GetFileReceiveStatus(), REC_RECEIVING);
    readPass(kFileBlockBucket, "0123456789", "         12345");
    ASSERT_TRUE(pumpUntil([&] { return lcd->HoldMs(LcdElement::DataLamp) == kErrorLampMs; }));
    const DWORD passes = frame->LoopPasses();
    ASSERT_TRUE(pumpUntil([&] { return frame->LoopPasses() > passes + 2; }));
    EXPECT_EQ(lcd->HoldMs(LcdElement::DataLamp), kErrorLampMs);
    EXPECT_TRUE(lcd->IsElementShown(LcdElement::DataLamp));
}

// The video toolbar's buttons get their pictures, cut from the toolbar strip,
// when the toolbar first shows; while it has never shown they hold none.
TEST(MainFrame, ToolbarButtonsGetTheirPicturesWhenTheToolbarShows) {
    ConnectedFrame c("/U92");
    CMainFrame* frame = c.frame;
    QToolBar* bar = frame->ToolBar();
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> actions = bar->actions();
    ASSERT_EQ(actions.size(), 6);
    for (QAction* a : actions) EXPECT_TRUE(a->icon().isNull());
    frame->show();
    bar->show();
    const QPixmap strip = UiBitmap(IDR_VIDEO_TOOLBAR);
    ASSERT_FALSE(strip.isNull());
    for (int i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]->icon().pixmap(16, 15).toImage(), strip.copy(i * 16, 0, 16, 15).toImage()) << i;
    }
    bar->hide();
    frame->hide();
}

// The frame makes its button row before its other parts (the buttons stay
// the first children of its window, in their row's order), each button with
// its faces and its up face's size, before the window first shows.
TEST(MainFrame, ButtonsAreMadeFirstAndTakeTheirFacesBeforeTheWindowShows) {
    uitest::installLanguage();
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", "/U47", "/P=*"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->PostCreateDone());  // not shown yet
    EXPECT_NE(dynamic_cast<CExtensionIconStyle*>(QApplication::style()), nullptr);
    std::vector<QObject*> first;
    for (WPARAM id : {ID_CONNECT_CONNECT, ID_PHONE, ID_CONNECT_DISCONNECT, ID_RESTART_VIDEO, ID_FILE_TRANSFER,
                      ID_OPEN_CHAT, ID_OPTIONS, ID_COLLAPSE, ID_EXPAND, ID_HOLD_CALL, ID_TOGGLE_ARM,
                      ID_DEBRIEF_BUTTON, ID_TALK, ID_ADDRESS_BOOK}) {
        CBitmapButton* button = frame->ButtonRow()->Button(id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_NE(button->Bitmaps().up, 0u) << id;
        EXPECT_EQ(button->minimumSize(), UiBitmap(button->Bitmaps().up).size()) << id;
        first.push_back(button);
    }
    const QObjectList children = frame->centralWidget()->children();
    std::vector<QObject*> made;
    for (QObject* child : children) {
        if (qobject_cast<QWidget*>(child) != nullptr) made.push_back(child);
    }
    made.resize(std::min(made.size(), first.size()));
    EXPECT_EQ(made, first);
    // The window is as tall as its parts ask, laid out afresh.
    const int madeHeight = frame->height();
    frame->menuBar()->updateGeometry();
    frame->layout()->invalidate();
    EXPECT_EQ(madeHeight, std::max(frame->Settings().screen.height, frame->sizeHint().height()));
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app.ExitInstance();
}

// A button with its up face asks for the face's size, which it is fixed to,
// however long its text (never drawn then); one without a face is sized to its
// text as any push button.
TEST(MainFrame, AButtonWithItsFaceIsTheFacesSizeWhateverItsText) {
    uitest::installLanguage();
    QWidget parent;
    const char* longText = "A label far wider than any face of the button row";
    CBitmapButton faced(ID_CONNECT_CONNECT, longText, &parent);
    ASSERT_TRUE(faced.LoadBitmaps({173, 175, 176, 177}));
    const QSize face = UiBitmap(173).size();
    EXPECT_EQ(faced.sizeHint(), face);
    EXPECT_EQ(faced.minimumSizeHint(), face);
    QPushButton plain(QString::fromLatin1(longText), &parent);
    ASSERT_GT(plain.sizeHint().width(), face.width());  // the text alone would widen it

    CBitmapButton bare(ID_PHONE, longText, &parent);
    EXPECT_EQ(bare.sizeHint(), plain.sizeHint());
}

// The kit's hide of the user interface takes the frame, the windows it owns
// (the chat window here) and the remote video window off the screen and
// tells the link; its show brings them all back.
TEST(MainFrame, HidingTheUserInterfaceTakesEveryWindowAndTellsTheLink) {
    ConnectedFrame c("/U33", true);
    CMainFrame* frame = c.frame;
    frame->OnCommand(ID_OPEN_CHAT);
    frame->OnCommand(ID_DISPLAY_ON);
    CRemoteWnd* remote = frame->VideoMain()->RemoteWnd();
    ASSERT_NE(remote, nullptr);
    auto* chat = dynamic_cast<QWidget*>(frame->ChatWindow());
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame->isVisible() && remote->isVisible() && chat->isVisible(); }));

    platform::PostMessage(frame->Hwnd(), kMsgShowHideUi, 1, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->UiHidden() == 1; }));
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(chat->isVisible());
    EXPECT_FALSE(remote->isVisible()) << "the remote video window stays on the screen";
    EXPECT_EQ(frame->Connection()->UserInterfaceHidden(), 1);

    platform::PostMessage(frame->Hwnd(), kMsgShowHideUi, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->UiHidden() == 0; }));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(chat->isVisible());
    EXPECT_TRUE(remote->isVisible());
    EXPECT_EQ(frame->Connection()->UserInterfaceHidden(), 0);
}

// The modem link's report of the operator's pointer stops the split view and
// its automatic switching.
TEST(MainFrame, PointerActivityEndsTheSplitView) {
    ConnectedFrame c("/U34");
    CMainFrame* frame = c.frame;
    ASSERT_NE(frame->ReceivedVideo(), nullptr);
    CVideoRecorder& recorder = frame->ReceivedVideo()->Recorder();
    recorder.SetSplitMode(TRUE);
    ASSERT_TRUE(recorder.IsSplitOrAutoSwitchMode());
    platform::PostMessage(frame->Hwnd(), kMsgPointerActivity, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->PointerActivity() == 1; }));
    EXPECT_FALSE(recorder.IsSplitOrAutoSwitchMode());
}

// The main window opens where it was closed: its frame (title bar included)
// at the place it had, not its client area there, which would put the frame
// a title bar higher at each start. A place off the screen is brought back
// onto the screen the window opens on.
TEST(MainFrame, OpensWhereItWasClosedAndOnTheScreen) {
    QPoint closedAt;
    {
        ConnectedFrame c("/U35", true);
        CMainFrame* frame = c.frame;
        ASSERT_TRUE(pumpUntil([&] { return frame->isVisible(); }));
        frame->move(137, 211);
        ASSERT_TRUE(pumpUntil([&] { return frame->frameGeometry().topLeft() == QPoint(137, 211); }));
        ASSERT_NE(frame->geometry().topLeft(), frame->frameGeometry().topLeft()) << "the frame has a title bar";
        closedAt = frame->frameGeometry().topLeft();
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ConnectedFrame c("/U35", true);
        ASSERT_TRUE(pumpUntil([&] { return c.frame->isVisible(); }));
        EXPECT_EQ(c.frame->frameGeometry().topLeft(), closedAt);
    }

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QPoint stored;
        const char* what;
    };
    const Case cases[] = {
        {{-400, -90}, "above and left of the screen"},
        {{area.right() + 500, area.bottom() + 300}, "below and right of it"},
        {{area.left() + 20, area.bottom() - 10}, "its title bar on the screen, the rest below"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            gcsVlmInsID = "\\Velmoor36";
            CFrameSettings settings;
            settings.ReadScreenSettings(22, 20, 3);
            settings.screen.x = k.stored.x();
            settings.screen.y = k.stored.y();
            settings.WriteScreenSettings();
        }
        ConnectedFrame c("/U36", true);
        ASSERT_TRUE(pumpUntil([&] { return c.frame->isVisible(); }));
        EXPECT_TRUE(area.contains(c.frame->frameGeometry())) << c.frame->frameGeometry().x() << ","
                                                             << c.frame->frameGeometry().y();
    }
}

// The windows the program places where they were last (the remote video
// window, the chat window, the transfer window) open on the screen even
// when the place they stored lies off it.
TEST(MainFrame, WindowsPlacedWhereTheyWereOpenOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        gcsVlmInsID = "\\Velmoor37";
        CKcReg video = ProductKey("VideoWindow");
        const DWORD x = DWORD(area.right() + 900), y = DWORD(area.bottom() + 700);
        video.SetDword(nullptr, "XPos", &x);
        video.SetDword(nullptr, "YPos", &y);
        CFrameSettings settings;
        settings.ReadGenSettings();
        settings.general.Chat.left = -2000;
        settings.general.Chat.top = area.bottom() + 40;
        settings.WriteGenSettings();
        TransferPlacement placed;
        placed.left = area.right() - 30;
        placed.top = -600;
        ProductKey("General").SetBinary(nullptr, kTransferPlacementValue, reinterpret_cast<const BYTE*>(&placed),
                                        sizeof placed);
    }
    ConnectedFrame c("/U37", true);
    CMainFrame* frame = c.frame;
    frame->OnCommand(ID_DISPLAY_ON);
    frame->OnCommand(ID_OPEN_CHAT);
    frame->OnCommand(ID_FILE_TRANSFER);
    QWidget* remote = frame->VideoMain()->RemoteWnd();
    auto* chat = dynamic_cast<QWidget*>(frame->ChatWindow());
    ASSERT_NE(frame->Panels(), nullptr);
    QWidget* transfer = frame->Panels()->TransferWindow();
    ASSERT_NE(remote, nullptr);
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(transfer, nullptr);
    for (QWidget* window : {remote, chat, transfer}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();  // the remote window's posted placing
        const QRect placed = window->frameGeometry();
        EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                           << placed.height();
    }
}

// On an instance's first start the remote video window opens beside the main
// window, not over its menu and buttons (before, at the screen's corner, over
// the main window); a place the instance already holds is kept.
TEST(MainFrame, TheVideoWindowOfAFirstStartOpensBesideTheMainWindow) {
    const struct {
        const char* what;
        const char* instance;
        std::optional<DWORD> storedX;
    } cases[] = {
        {"nothing stored", "/U131", std::nullopt},
        {"its own left kept", "/U132", 500},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.storedX) {
            gcsVlmInsID = std::string("\\Velmoor") + (k.instance + 2);
            const DWORD x = *k.storedX;
            ProductKey("VideoWindow").SetDword(nullptr, "XPos", &x);
        }
        ConnectedFrame c(k.instance, true);
        c.frame->OnCommand(ID_DISPLAY_ON);
        QWidget* remote = c.frame->VideoMain()->RemoteWnd();
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return remote->isVisible(); }));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();  // the remote window's posted placing
        const QRect main = c.frame->frameGeometry(), video = remote->frameGeometry();
        EXPECT_FALSE(main.intersects(video)) << "main window " << main.x() << "," << main.y() << " " << main.width()
                                             << "x" << main.height() << "; video window " << video.x() << ","
                                             << video.y();
        if (k.storedX) {
            EXPECT_EQ(video.x(), int(*k.storedX));
        } else {
            // Right of it, a little apart.
            EXPECT_GT(video.left(), main.right());
            EXPECT_LE(video.left() - main.right(), 25);
        }
        EXPECT_EQ(video.y(), main.y());
    }
}

// The home's folders are the ones the program files into: the address book's
// folder is made with the home, and no second folder differing from it only
// in case ("Data" beside "data") is left beside it.
TEST(MainFrame, TheHomeHoldsTheAddressBooksFolderAndNoCaseTwin) {
    ConnectedFrame c("/U28");
    const std::filesystem::path book = c.frame->AddressBookPath();
    const std::filesystem::path home = c.frame->Settings().general.HomeDir;
    EXPECT_TRUE(std::filesystem::is_directory(book.parent_path())) << book.parent_path();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home)) names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        if (name == book.parent_path().filename().string()) continue;
        EXPECT_NE(QString::fromStdString(name).toCaseFolded(),
                  QString::fromStdString(book.parent_path().filename().string()).toCaseFolded())
            << name << " beside " << book.parent_path().filename();
    }
}

// A card that arrives while the address book cannot be written (a real file
// size limit on this process, met as a full disk is: the book's write fails
// with EFBIG) is not lost: the user is told that the disk is full and whose
// card waits, the book on disk stays as it was, and once there is room the
// next card that comes files the waiting one before it.
TEST(MainFrame, ACardTheFullDiskCannotTakeWaitsAndItsSiteIsNamed) {
    ConnectedFrame c("/U57");
    CMainFrame* frame = c.frame;
    const std::string path = frame->AddressBookPath();
    {
        CAddrBookFile book;
        book.SetFileName(path, 0);
        book.Load();
        for (int i = 0; i < 400; ++i) {
            AddrBookEntry site;
            site.SetTexts("Filiale Z\xFC" "rich " + std::to_string(i), "555-" + std::to_string(1000 + i),
                          "Bahnhofstra\xDF" "e " + std::to_string(i), "");
            book.FileCard(site, "Filialen");
        }
        ASSERT_TRUE(book.Save());
    }
    auto readBook = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = readBook();
    auto card = [](const char* name, const char* phone) {
        tagBusinessCard c{};
        std::strcpy(c.name, name);
        std::strcpy(c.text2, phone);
        return c;
    };
    auto told = [&](const std::string& text) {
        return std::find(c.ui.messages.begin(), c.ui.messages.end(), text) != c.ui.messages.end();
    };
    // The site's name as the wire brings it, in Windows-1252.
    const tagBusinessCard south = card("Gare \x84S\xFC" "d\x93 \x96 Caf\xE9", "555-0140");
    const std::string waits = "The card of Gare \u201eS\u00fcd\u201c \u2013 Caf\u00e9 could not be filed in the address "
                              "book. It waits, and is filed when the next card comes or the address book is closed.";
    {
        velmoor::testing::FileSizeLimit full(before.size());
        ASSERT_TRUE(full.set());
        g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(south));
        EXPECT_TRUE(pumpUntil([&] { return told(waits); }, std::chrono::seconds(10)))
            << ::testing::PrintToString(c.ui.messages);
    }
    EXPECT_TRUE(told("The disk is full: " + path + " cannot be written.")) << ::testing::PrintToString(c.ui.messages);
    EXPECT_EQ(readBook(), before);

    // Room again: the next card files the one that waited, then itself.
    const std::size_t toldBefore = c.ui.messages.size();
    g_link->feed(tokenText(ID_DSVD_MY_CARD), buildCardBody(card("D\xE9p\xF4t Ost", "555-0141")));
    CAddrBookFile book;
    book.SetFileName(path, 0);
    ASSERT_TRUE(pumpUntil([&] {
        book.Load();
        return book.FindEntry(std::string("D\xE9p\xF4t Ost")) != nullptr;
    }));
    const AddrBookEntry* filed = book.FindEntry(std::string("Gare \x84S\xFC" "d\x93 \x96 Caf\xE9"));
    ASSERT_NE(filed, nullptr) << "the card that waited is lost";
    EXPECT_EQ(filed->Phone(), "555-0140");
    EXPECT_NE(book.FindEntry(std::string("Filiale Z\xFC" "rich 399")), nullptr);
    EXPECT_EQ(c.ui.messages.size(), toldBefore) << ::testing::PrintToString(c.ui.messages);
}
