// The main frame's own commands: the help (its settings and the path it
// opens, from the menu's command), sending audio on and off, and the log
// viewer started in the program folder on the current log.

#include "trennick/app/testing/app_test_support.h"
#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tavicore/log_write.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/product_key.h"
#include "common/wave_device_map.h"
#include "tavicore/db_lumo.h"
#include "trennick/app/event_sound.h"
#include "trennick/app/frame_buttons.h"
#include "trennick/app/frame_menu.h"
#include "trennick/app/frame_panels.h"
#include "trennick/app/tollven_dlg.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/panels/card_exchange_dlg.h"
#include "trennick/panels/chat_wnd.h"
#include "trennick/panels/receive_snapshot.h"
#include "trennick/panels/remote_quad_dlg.h"
#include "trennick/panels/statistics_dlg.h"
#include "trennick/panels/file_history_dlg.h"
#include "trennick/panels/file_transfer_wnd.h"
#include "trennick/ui/message.h"
#include "trennick/video/remote_wnd.h"
#include "trennick/video/video_main.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/station/station_messages.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/mx_help.h"
#include "trennick/app/help_viewer.h"
#include "platform/shipped_defaults.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_size_limit.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/net/testing/net_test_util.h"
#include "resources/glossel_ids.h"
#include "tavicore/station_identity.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/link/packet_connection.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QScrollBar>
#include <QMenu>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <QHelpEvent>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace trennick;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

// Runs the body with the current folder set to `folder`.
struct InFolder {
    fs::path previous = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous); }
};

struct HelpCase {
    const char* name;
    const char* folder;      // the Folder setting
    const char* webPath;     // the WebPath setting
    DWORD force;             // ForceWebHelp
    DWORD disable;           // Disable
    bool localFileExists;
    const char* opened;      // relative to the program folder, "web", or "" for nothing
    bool result;             // what LoadHelpFile answers
};

constexpr char kWebHelp[] = "https://help.example.org/velmoor/";

constexpr HelpCase kHelpCases[] = {
    {"local file", "Help", kWebHelp, 0, 0, true, "Help/Velmoor.htm", true},
    {"empty folder", "", kWebHelp, 0, 0, true, "Velmoor.htm", true},
    {"forced web", "Help", kWebHelp, 1, 0, true, "web", true},
    {"no local file", "Help", kWebHelp, 0, 0, false, "web", true},
    {"no local file and no web path", "Help", "", 0, 0, false, "", false},
    {"disabled", "Help", kWebHelp, 1, 1, true, "", true},
};

// The file URL of a document of the program folder, at a topic.
std::string helpUrl(const std::string& relative, const std::string& topic = {}) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString((platform::programFolder() / relative).string()));
    if (!topic.empty()) url.setFragment(QString::fromStdString(topic));
    return url.toEncoded().toStdString();
}

// The help is looked for in the program folder, whatever the current folder;
// the web path serves when it is forced or the document is missing.
TEST(MxHelp, OpensTheLocalFileOrTheWebPage) {
    const fs::path program = platform::programFolder();
    const fs::path elsewhere = fs::path(std::getenv("VELMOOR_HOME")) / "cwd";
    for (const HelpCase& c : kHelpCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(program / "Help");
        fs::remove(program / "Velmoor.htm");
        fs::create_directories(program / "Help");
        fs::create_directories(elsewhere);
        if (c.localFileExists) {
            std::ofstream(program / "Help" / "Velmoor.htm") << "<html/>";
            std::ofstream(program / "Velmoor.htm") << "<html/>";
            // A document of the current folder is not the program's.
            std::ofstream(elsewhere / "Velmoor.htm") << "<html/>";
        }
        CKcReg reg = ProductKey("Help");
        reg.SetString(nullptr, "Folder", c.folder);
        reg.SetString(nullptr, "WebPath", c.webPath);
        reg.SetDword(nullptr, "ForceWebHelp", &c.force);
        reg.SetDword(nullptr, "Disable", &c.disable);
        InFolder in(elsewhere);
        std::vector<std::string> opened;
        CMxHelp help([&](const std::string& path) {
            opened.push_back(path);
            return true;
        });
        EXPECT_EQ(help.LoadHelpFile(help_topic::kChat), c.result ? TRUE : FALSE);
        if (std::string(c.opened).empty()) {
            EXPECT_TRUE(opened.empty());
        } else {
            ASSERT_EQ(opened.size(), 1u);
            const std::string expected = std::string(c.opened) == "web" ? std::string(kWebHelp) + "#chat"
                                                                         : helpUrl(c.opened, help_topic::kChat);
            EXPECT_EQ(opened[0], expected);
        }
    }
}

TEST(MxHelp, SettingsAreWrittenBackAndFailuresReported) {
    const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << "<html/>";
    {
        CMxHelp help([](const std::string&) { return false; });
        // A document that cannot be opened is a failure, not a success.
        EXPECT_FALSE(help.LoadHelpFile());
        EXPECT_EQ(help.LastOpened(), helpUrl("Help/Velmoor.htm"));
    }
    CKcReg reg = ProductKey("Help");
    char text[300] = {};
    DWORD size = sizeof text;
    ASSERT_TRUE(reg.GetString(nullptr, "FileName", text, &size));
    EXPECT_STREQ(text, "Velmoor.htm");
    size = sizeof text;
    ASSERT_TRUE(reg.GetString(nullptr, "WebPath", text, &size));
    EXPECT_STREQ(text, kDefaultWebHelp);
    DWORD value = 9;
    ASSERT_TRUE(reg.GetDword(nullptr, "Disable", &value));
    EXPECT_EQ(value, 0u);

    // A folder that makes the path longer than the limit is not cut: the web page opens.
    const std::string longFolder(300, 'f');
    reg.SetString(nullptr, "Folder", longFolder.c_str());
    reg.SetString(nullptr, "WebPath", kWebHelp);
    std::vector<std::string> opened;
    CMxHelp help([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    EXPECT_TRUE(help.LoadHelpFile());
    EXPECT_EQ(opened, std::vector<std::string>{kWebHelp});
}

// Without a display no browser can show the help: the desktop's opener is
// not run (it could wait on a terminal), the address is told, and the help
// counts as given.
TEST(MxHelp, WithoutADisplayTheDesktopOpenerIsNotRun) {
    ASSERT_TRUE(UiPlatformHasNoDisplay());
    const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << "<html/>";
    // A desktop opener of the test's own, first on the path: it leaves a mark.
    const fs::path bin = fs::path(std::getenv("VELMOOR_HOME")) / "bin";
    const fs::path mark = fs::path(std::getenv("VELMOOR_HOME")) / "opener-ran";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" > '" << mark.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    CMxHelp help;
    EXPECT_TRUE(help.LoadHelpFile(help_topic::kPlayer));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(help.LastOpened(), helpUrl("Help/Velmoor.htm", help_topic::kPlayer));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(mark)) << "the desktop opener ran without a display";
}

// A desktop without an opener of documents shows the help in the program's
// own viewer: the shipped document at the topic's anchor, in one window that
// each topic reuses; an address that is no local document is refused.
TEST(MxHelp, TheProgramsViewerShowsTheShippedDocumentAtTheTopic) {
    uitest::Guard guard;
    ASSERT_GE(platform::installShippedDefaults(), 0);
    const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
    ASSERT_TRUE(fs::exists(document));
    auto at = [&](const char* topic) {
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(document.string()));
        url.setFragment(QString::fromLatin1(topic));
        return url;
    };
    ASSERT_TRUE(CHelpViewer::Show(at(help_topic::kMainWindow)));
    CHelpViewer* viewer = CHelpViewer::Instance();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Velmoor help"));
    EXPECT_TRUE(viewer->toPlainText().contains(QStringLiteral("Remote Camera")));
    ASSERT_TRUE(CHelpViewer::Show(at(help_topic::kMessages)));
    EXPECT_EQ(CHelpViewer::Instance(), viewer);
    EXPECT_EQ(viewer->source().fragment(), QStringLiteral("messages"));
    // The last part of the document is scrolled to, far from its top.
    EXPECT_GT(viewer->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(CHelpViewer::Show(QUrl(QStringLiteral("https://help.example.org/velmoor/#chat"))));
    viewer->close();
}

// The shipped document tells of what the remote window brings up: the PTZ
// panel and each of its pages by the names the panel shows, the camera
// sequence dialog by its title and the menu item that opens it, and where
// the camera toolbar stands (under the window, not beside it).
TEST(MxHelp, TheShippedDocumentTellsOfThePtzPanelItsPagesAndTheCameraSequence) {
    uitest::Guard guard;
    ASSERT_GE(platform::installShippedDefaults(), 0);
    const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(document.string()));
    url.setFragment(QString::fromLatin1(help_topic::kRemoteWindow));
    ASSERT_TRUE(CHelpViewer::Show(url));
    CHelpViewer* viewer = CHelpViewer::Instance();
    ASSERT_NE(viewer, nullptr);
    const QString text = viewer->toPlainText();
    for (const char* told : {"The PTZ panel", "General", "Presets", "Lens", "Wide", "Tele", "Set", "Go", "Run",
                             "Begin", "Add", "End", "Near", "Far", "Wash", "Wipe", "Lamps", "Camera sequence",
                             "Quad Settings", "Seconds between cameras", "camera toolbar stands under the window"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(told))) << "the help says nothing of \"" << told << "\"";
    }
    EXPECT_FALSE(text.contains(QStringLiteral("toolbar beside"))) << "the toolbar stands under the window";
    viewer->close();
}

// The main window's part of the shipped document names the line's states by
// the texts the window's status line shows: a station on TCP/IP, idle and
// then listening for calls.
TEST(MxHelp, TheMainWindowsPartNamesTheLinesStatesAsTheStatusLineShowsThem) {
    uitest::installLanguage();
    ASSERT_GE(platform::installShippedDefaults(), 0);
    const std::string document = readAll(platform::programFolder() / "Help" / "Velmoor.htm");
    const std::size_t begin = document.find("id=\"main-window\"");
    ASSERT_NE(begin, std::string::npos);
    const std::string part = document.substr(begin, document.find("<h2", begin) - begin);
    AnsweringUi ui;
    CKivApp app({"/NOSPLASH", "/I", "/U65", "/P=*"}, "", quietServices(&ui));
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return frame->PostCreateDone() && !frame->StatusText().empty(); }));
    std::vector<std::string> shown = {frame->StatusText()};
    frame->OnCommand(ID_LISTEN);
    ASSERT_TRUE(pumpUntil([&] { return frame->StatusText() != shown[0]; })) << frame->StatusText();
    shown.push_back(frame->StatusText());
    EXPECT_EQ(shown, (std::vector<std::string>{"Not connected", "Listening for calls"}));
    for (const std::string& text : shown) {
        EXPECT_NE(part.find("\"" + text + "\""), std::string::npos) << "the help does not name \"" << text << "\"";
    }
    platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
    app.ExitInstance();
}

// A prepared help reads its settings when first asked for, with the opener
// it was prepared with; Destroy forgets it.
TEST(MxHelp, PreparedHelpIsMadeWhenFirstAskedFor) {
    const fs::path document = platform::programFolder() / "Help" / "Velmoor.htm";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << "<html/>";
    CKcReg reg = ProductKey("Help");
    std::vector<std::string> opened;
    CMxHelp::Prepare([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    char text[300] = {};
    DWORD size = sizeof text;
    EXPECT_FALSE(reg.GetString(nullptr, "FileName", text, &size));  // nothing read yet
    CMxHelp* help = CMxHelp::Instance();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(CMxHelp::Instance(), help);
    size = sizeof text;
    EXPECT_TRUE(reg.GetString(nullptr, "FileName", text, &size));
    EXPECT_TRUE(help->LoadHelpFile());
    EXPECT_EQ(opened.size(), 1u);
    CMxHelp::Destroy();
    EXPECT_EQ(CMxHelp::Instance(), nullptr);
}

// The program with the desktop opener replaced.
struct Program {
    AnsweringUi ui;
    std::vector<std::string> opened;
    bool openerWorks = true;
    // Shows the document in the program's own viewer, as a desktop without
    // an opener of documents does.
    bool inViewer = false;
    std::unique_ptr<CKivApp> app;
    CMainFrame* frame = nullptr;

    explicit Program(const char* instance, bool showWindows = false) {
        AppServices services = quietServices(&ui);
        services.showWindows = showWindows;
        services.shellOpen = [this](const std::string& path) {
            opened.push_back(path);
            if (inViewer) return CHelpViewer::Show(QUrl::fromEncoded(QByteArray::fromStdString(path)));
            return openerWorks;
        };
        app = std::make_unique<CKivApp>(std::vector<std::string>{"/NOSPLASH", "/I", instance, "/P=*"}, "", services);
        EXPECT_TRUE(app->InitInstance());
        frame = app->MainFrame();
        EXPECT_TRUE(pumpUntil([&] { return frame->PostCreateDone(); }));
    }
    ~Program() {
        platform::PostMessage(frame->Hwnd(), platform::WM_CLOSE, 0, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->IsDestroyed(); }));
        app->ExitInstance();
    }
};

// The help document the program ships, at a topic, as the program installed it.
std::string shippedHelp(const std::string& topic) { return helpUrl("Help/Velmoor.htm", topic); }

// Whether the document the program installed has the topic's anchor.
bool documentHasTopic(const std::string& topic) {
    const std::string text = readAll(platform::programFolder() / "Help" / "Velmoor.htm");
    return text.find("id=\"" + topic + "\"") != std::string::npos;
}

TEST(FrameCommands, HelpFromTheMenuAndTheHelpKey) {
    Program program("/U81");
    QAction* item = program.frame->Menu()->Action(ID_HELP);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_EQ(program.opened.size(), 1u);
    EXPECT_EQ(program.opened[0], shippedHelp(help_topic::kMainWindow));
    EXPECT_TRUE(program.ui.messages.empty());
    // The help key's message; an opener that fails is told to the user.
    program.openerWorks = false;
    platform::PostMessage(program.frame->Hwnd(), kMsgHelpKey, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return program.opened.size() == 2; }));
    ASSERT_FALSE(program.ui.messages.empty());
    EXPECT_NE(program.ui.messages.back().find("could not be opened"), std::string::npos) << program.ui.messages.back();
}

// The chat window, the file transfer window and its history dialog, and a
// message box with a Help button open the shipped help at their topics.
TEST(FrameCommands, HelpFromTheChatTheTransferWindowItsHistoryAndAMessageBox) {
    Program program("/U87");
    CMainFrame& frame = *program.frame;
    frame.OnOpenChat(CMainFrame::ChatOpener::User);
    ASSERT_NE(frame.Panels()->Chat(), nullptr);
    frame.Panels()->Chat()->OnCommand(ID_CHAT_HELP);
    ASSERT_EQ(program.opened.size(), 1u);
    EXPECT_EQ(program.opened.back(), shippedHelp(help_topic::kChat));

    frame.OnCommand(ID_FILE_TRANSFER);
    CFileTransfer* transfer = frame.Panels()->TransferWindow();
    ASSERT_NE(transfer, nullptr);
    transfer->OnCommand(ID_FT_HELP);
    ASSERT_EQ(program.opened.size(), 2u);
    EXPECT_EQ(program.opened.back(), shippedHelp(help_topic::kTransfers));
    std::ofstream(frame.Settings().caldrin.sentFile) << "/tmp/a.bin;File;Site;01/02/03  04:05:06\n";
    transfer->OnCommand(ID_FT_SENT_HISTORY);
    ASSERT_NE(transfer->History(), nullptr);
    transfer->History()->OnCommand(ID_HIST_HELP);
    ASSERT_EQ(program.opened.size(), 3u);
    EXPECT_EQ(program.opened.back(), shippedHelp(help_topic::kTransfers));
    transfer->History()->reject();

    CMessage box;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(UiControl<QPushButton>(&box, int(ID_HELP)), Qt::LeftButton);
        // Help leaves the box waiting for its answer.
        EXPECT_TRUE(box.isVisible());
        QTest::mouseClick(UiControl<QPushButton>(&box, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(box.SetMessage(0, "Read the help first.", "Velmoor", kMsgOk | kMsgHelp | kMsgIconInformation), 512);
    ASSERT_EQ(program.opened.size(), 4u);
    EXPECT_EQ(program.opened.back(), shippedHelp(help_topic::kMessages));
    EXPECT_TRUE(program.ui.messages.empty()) << program.ui.messages.front();
}

// On a fresh install every Help entry of the program opens the document the
// program shipped and installed beside itself, at the topic of its window,
// an anchor that the document has; none ends in a message.
TEST(FrameCommands, EveryHelpEntryOpensTheShippedDocumentAtItsTopic) {
    storeCard("89", "Contrôle Nord", "555-0189");
    Program program("/U89", true);
    CMainFrame& frame = *program.frame;
    ASSERT_TRUE(fs::exists(platform::programFolder() / "Help" / "Velmoor.htm")) << "the document is not installed";
    struct Entry {
        const char* what;
        std::function<void()> ask;
        const char* topic;
    };
    auto clickInModal = [](int button) {
        uitest::whenModal([button](QWidget* modal) {
            QTest::mouseClick(UiControl<QPushButton>(modal, button), Qt::LeftButton);
            modal->close();
        });
    };
    const Entry entries[] = {
        {"the Help menu", [&] { frame.Menu()->Action(ID_HELP)->trigger(); }, help_topic::kMainWindow},
        {"the help key", [&] { platform::PostMessage(frame.Hwnd(), kMsgHelpKey, 0, 0); }, help_topic::kMainWindow},
        {"F1 in the main window",
         [&] {
             frame.activateWindow();
             ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &frame; }));
             QTest::keyClick(&frame, Qt::Key_F1);
         },
         help_topic::kMainWindow},
        {"the event explorer",
         [&] { platform::PostMessage(frame.Hwnd(), kMsgHelpKey, kHelpTopicExplorer, 0); }, help_topic::kEventExplorer},
        {"the event player", [&] { platform::PostMessage(frame.Hwnd(), kMsgHelpKey, kHelpTopicPlayer, 0); },
         help_topic::kPlayer},
        {"F1 in the remote window",
         [&] {
             frame.OnCommand(ID_DISPLAY_ON);
             QWidget* remote = frame.VideoMain()->RemoteWnd();
             remote->activateWindow();
             ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == remote; }));
             QTest::keyClick(remote, Qt::Key_F1);
         },
         help_topic::kRemoteWindow},
        {"the options' Help button",
         [&] {
             clickInModal(9);
             frame.OnCommand(ID_OPTIONS);
         },
         help_topic::kOptions},
        {"the setup wizard's Help button",
         [&] {
             clickInModal(9);
             frame.OnCommand(ID_SETUP_WIZARD);
         },
         help_topic::kSetupWizard},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.what);
        const std::size_t before = program.opened.size();
        entry.ask();
        ASSERT_TRUE(pumpUntil([&] { return program.opened.size() == before + 1; }));
        EXPECT_EQ(program.opened.back(), shippedHelp(entry.topic));
        EXPECT_TRUE(documentHasTopic(entry.topic)) << entry.topic;
    }
    for (const char* topic :
         {help_topic::kChat, help_topic::kTransfers, help_topic::kMessages, help_topic::kPtzPanel}) {
        EXPECT_TRUE(documentHasTopic(topic)) << topic;
    }
    EXPECT_TRUE(program.ui.messages.empty()) << program.ui.messages.front();
}

// F1 in each of the program's dialogs opens the shipped document at the
// dialog's own topic, and the message box's Help button at the messages'.
TEST(FrameCommands, EveryDialogsHelpOpensTheShippedDocumentAtItsTopic) {
    storeCard("87", "Contr\u00f4le Sud", "555-0187");
    Program program("/U87", true);
    CMainFrame& frame = *program.frame;
    CAddrBookFile book;
    AddrBookEntry card;
    card.SetTexts(ansi_text::ToWindows1252("Caf\u00e9 Nord \u00e9quipe"), "555-0187", "", "");
    bool changed = false;
    QuadDialogValues quad;
    quad.cameras = {"Entr\u00e9e", "Quai"};
    struct Entry {
        const char* what;
        std::function<QDialog*()> make;
        const char* topic;
    };
    const Entry entries[] = {
        {"the address book", [&] { return new CAddressBook(book, nullptr, nullptr, &frame); }, help_topic::kAddressBook},
        {"the card editor", [&] { return new CEditAddrBook(QStringLiteral("Carte"), card, &changed, &frame); },
         help_topic::kAddressBook},
        {"the box that files a card", [&] { return new CAddBCDlg(book, card, ansi_text::ToWindows1252("S\u00fcd"), &frame); },
         help_topic::kAddressBook},
        {"the card exchange",
         [&] { return new CBCard(&frame, *frame.Connection(), [](WPARAM) {}, fs::temp_directory_path().string()); },
         help_topic::kAddressBook},
        {"the link statistics", [&] { return new CStatistics(&frame, *frame.Connection()); },
         help_topic::kLinkStatistics},
        {"the snapshot", [&] { return new CReceiveSnapshot(&frame, 0); }, help_topic::kRemoteWindow},
        {"the camera sequence", [&] { return new CRemoteQuadDlg(&frame, quad); }, help_topic::kCameraSequence},
        {"the site book", [&] { return new CTollvenDlg(&frame, frame.Hwnd()); }, help_topic::kSiteBook},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.what);
        std::unique_ptr<QDialog> dialog(entry.make());
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        // The windows the main window opens as it starts may still take the
        // activation: the dialog is made active again until it stays.
        ASSERT_TRUE(pumpUntil([&] {
            if (QApplication::activeWindow() == dialog.get()) return true;
            dialog->activateWindow();
            return false;
        }));
        const std::size_t before = program.opened.size();
        QTest::keyClick(dialog.get(), Qt::Key_F1);
        ASSERT_TRUE(pumpUntil([&] { return program.opened.size() == before + 1; }));
        EXPECT_EQ(program.opened.back(), shippedHelp(entry.topic));
        EXPECT_TRUE(documentHasTopic(entry.topic)) << entry.topic;
    }

    const std::size_t before = program.opened.size();
    uitest::whenModal([](QWidget* box) {
        QTest::mouseClick(UiControl<QPushButton>(box, 57670), Qt::LeftButton);
        QTest::mouseClick(UiControl<QPushButton>(box, IDOK), Qt::LeftButton);
    });
    CMessage box;
    EXPECT_EQ(box.SetMessage(0, QStringLiteral("Cam\u00e9ra hors ligne"), QStringLiteral("Velmoor"), kMsgOk | kMsgHelp),
              kMsgResultPositive);
    ASSERT_EQ(program.opened.size(), before + 1);
    EXPECT_EQ(program.opened.back(), shippedHelp(help_topic::kMessages));
    EXPECT_TRUE(program.ui.messages.empty()) << program.ui.messages.front();
}

// A link of the document that the viewer shows in its viewport: the point of
// the viewer's window to click it at, and its address.
std::pair<QPoint, QString> visibleLink(CHelpViewer* viewer) {
    QTextDocument* document = viewer->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref().isEmpty()) continue;
            QTextCursor cursor(document);
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            const QPoint point = viewer->cursorRect(cursor).center();
            if (!viewer->viewport()->rect().adjusted(4, 4, -4, -4).contains(point)) continue;
            return {viewer->viewport()->mapTo(viewer->window(), point), fragment.charFormat().anchorHref()};
        }
    }
    return {};
}

// The point of a widget's window at the widget's centre.
QPoint centreInWindow(QWidget* widget) { return widget->mapTo(widget->window(), widget->rect().center()); }

// F1 in a modal dialog shows the help in the program's viewer (a desktop
// without an opener of documents) as a window the dialog's modality leaves
// usable: mouse clicks that come through the window system scroll it and
// follow its links, it closes, and the dialog's button then gives its answer;
// a viewer already open from the main window moves over to the dialog.
TEST(FrameCommands, TheHelpViewerOfAModalDialogCanBeUsedAndClosed) {
    storeCard("90", "Contr\u00f4le Sud", "555-0190");
    Program program("/U90", true);
    program.inViewer = true;
    CMainFrame& frame = *program.frame;
    AddrBookEntry card;
    card.SetTexts(ansi_text::ToWindows1252("Caf\u00e9 Nord \u00e9quipe"), "555-0190", "", "");
    bool changed = false;
    struct Case {
        const char* what;
        bool viewerAlreadyOpen;  // from the main window, before the dialog
        bool closeByEscape;
        std::function<int()> run;
        int button;
        int answer;
        const char* topic;
    };
    const Case cases[] = {
        {"the message box", false, false,
         [&] {
             CMessage box(&frame);
             return box.SetMessage(0, QStringLiteral("Disconnect from the site?"), QStringLiteral("Velmoor"),
                                   MessageTypeForKind(kMessageKindQuestion) | kMsgHelp);
         },
         IDYES, kMsgResultPositive, help_topic::kMessages},
        {"the card editor", true, true,
         [&] {
             CEditAddrBook editor(QStringLiteral("Carte \u00e9quipe"), card, &changed, &frame);
             return editor.exec();
         },
         IDCANCEL, IDCANCEL, help_topic::kAddressBook},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::Guard guard;
        if (c.viewerAlreadyOpen) {
            frame.OnHelp(help_topic::kMainWindow);
            ASSERT_NE(CHelpViewer::Instance(), nullptr);
            ASSERT_TRUE(pumpUntil([] { return CHelpViewer::Instance()->isVisible(); }));
        }
        bool drove = false;
        uitest::whenModal([&](QWidget* dialog) {
            ASSERT_TRUE(pumpUntil([&] {
                if (QApplication::activeWindow() == dialog) return true;
                dialog->activateWindow();
                return false;
            }));
            QTest::keyClick(dialog, Qt::Key_F1);
            ASSERT_TRUE(pumpUntil([] { return CHelpViewer::Instance() != nullptr && CHelpViewer::Instance()->isVisible(); }));
            CHelpViewer* viewer = CHelpViewer::Instance();
            EXPECT_EQ(viewer->source().fragment(), QString::fromLatin1(c.topic));
            QWindow* window = viewer->windowHandle();
            ASSERT_NE(window, nullptr);
            // Clicks on the scroll bar's upper arrow scroll up from the topic
            // until a link shows.
            QScrollBar* bar = viewer->verticalScrollBar();
            ASSERT_GT(bar->value(), 0);
            const QPoint upArrow = bar->mapTo(viewer->window(), QPoint(bar->width() / 2, bar->width() / 2));
            std::pair<QPoint, QString> link;
            for (int click = 0; click < 100 && (click == 0 || link.second.isEmpty()); ++click) {
                const int before = bar->value();
                QTest::mouseClick(window, Qt::LeftButton, {}, upArrow);
                ASSERT_TRUE(pumpUntil([&] { return bar->value() < before; }, std::chrono::seconds(2)))
                    << "the click on the viewer's scroll bar was not delivered";
                link = visibleLink(viewer);
            }
            // A click on the link moves to the part it names.
            const auto [point, href] = link;
            ASSERT_FALSE(href.isEmpty());
            QTest::mouseClick(window, Qt::LeftButton, {}, point);
            EXPECT_TRUE(pumpUntil([&] { return viewer->source().fragment() == QUrl(href).fragment(); },
                                  std::chrono::seconds(2)))
                << "the click on the link " << href.toStdString() << " was not delivered";
            // The viewer closes by its close box, or by Escape on a desktop
            // that draws no close box.
            if (c.closeByEscape) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else {
                EXPECT_TRUE(window->close());
            }
            EXPECT_TRUE(pumpUntil([] { return CHelpViewer::Instance() == nullptr; }, std::chrono::seconds(2)));
            QWidget* button = UiControl<QPushButton>(dialog, c.button);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, centreInWindow(button));
            drove = true;
        });
        EXPECT_EQ(c.run(), c.answer);
        EXPECT_TRUE(drove);
        if (CHelpViewer* left = CHelpViewer::Instance()) left->close();
    }
    EXPECT_TRUE(program.ui.messages.empty()) << program.ui.messages.front();
}

// The auto trigger tracking command switches the remote window's tracking and
// shows ticked while it is on.
TEST(FrameCommands, AutoTriggerTrackingSwitchesTheRemoteWindowsTracking) {
    Program program("/U88");
    CMainFrame& frame = *program.frame;
    CRemoteWnd* remote = frame.VideoMain()->RemoteWnd();
    ASSERT_NE(remote, nullptr);
    QAction* item = frame.Menu()->Action(ID_AUTO_TRIGGER);
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(remote->AutoTriggerTracking());
    EXPECT_TRUE(frame.UpdateCommand(ID_AUTO_TRIGGER).checkable);
    EXPECT_FALSE(frame.UpdateCommand(ID_AUTO_TRIGGER).checked);
    item->trigger();
    EXPECT_TRUE(remote->AutoTriggerTracking());
    frame.Menu()->UpdateAll();
    EXPECT_TRUE(item->isChecked());
    frame.OnCommand(ID_AUTO_TRIGGER);
    EXPECT_FALSE(remote->AutoTriggerTracking());
    EXPECT_FALSE(frame.UpdateCommand(ID_AUTO_TRIGGER).checked);
}

// A picture button draws the face of its state: the disabled face while it
// is disabled, the down face while it is pressed, the up face otherwise;
// faces loaded anew (the arm button's) replace the ones drawn before.
TEST(FrameCommands, ButtonsDrawTheFaceOfTheirState) {
    Program program("/U89");
    CMainFrame& frame = *program.frame;
    auto drawn = [](QWidget* button) { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    auto face = [](UINT id) { return UiBitmap(id).toImage().convertToFormat(QImage::Format_RGB32); };
    CBitmapButton* hangUp = frame.ButtonRow()->Button(ID_CONNECT_DISCONNECT);
    ASSERT_NE(hangUp, nullptr);
    ASSERT_FALSE(hangUp->isEnabled());  // no call yet
    const ButtonBitmaps faces = hangUp->Bitmaps();
    EXPECT_EQ(drawn(hangUp), face(faces.disabled));
    hangUp->setEnabled(true);
    EXPECT_EQ(drawn(hangUp), face(faces.up));
    hangUp->setDown(true);
    EXPECT_EQ(drawn(hangUp), face(faces.down));
    hangUp->setDown(false);
    hangUp->setEnabled(false);
    EXPECT_EQ(drawn(hangUp), face(faces.disabled));

    CBitmapButton* arm = frame.ButtonRow()->Button(ID_TOGGLE_ARM);
    ASSERT_NE(arm, nullptr);
    arm->setEnabled(true);
    frame.ButtonRow()->SetArmFaces(false);
    EXPECT_EQ(drawn(arm), face(IDB_BTN_DISARMU));
    frame.ButtonRow()->SetArmFaces(true);
    EXPECT_EQ(drawn(arm), face(IDB_BTN_ARMU));
}

TEST(FrameCommands, AudioOutToggleWithoutCodecSwitchesButtonAndFlag) {
    Program program("/U82");
    CMainFrame& frame = *program.frame;
    CBitmapButton* talk = frame.ButtonRow()->Button(ID_TALK);
    ASSERT_NE(talk, nullptr);
    ASSERT_FALSE(frame.AudioOutMuted());
    frame.OnCommand(ID_TALK);
    EXPECT_TRUE(frame.AudioOutMuted());
    EXPECT_EQ(talk->Bitmaps().up, IDB_BTN_AUDD);
    EXPECT_EQ(talk->Bitmaps().down, IDB_BTN_AUDU);
    EXPECT_EQ(talk->Bitmaps().disabled, IDB_BTN_AUDX);
    // While sending is off, the tool tip is string 65262.
    EXPECT_EQ(talk->toolTip().toStdString(), UiString(65262, "Sending audio is off"));
    frame.SetAudioOutMute(1);  // already off: nothing changes
    EXPECT_TRUE(frame.AudioOutMuted());
    frame.SetAudioOutMute(0);
    EXPECT_FALSE(frame.AudioOutMuted());
    EXPECT_EQ(talk->Bitmaps().up, IDB_BTN_AUDU);
}

// The arguments a running process was started with (argv[0] first).
std::vector<std::string> commandLineOf(pid_t pid) {
    const std::string text = readAll(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(FrameCommands, LogViewerStartsInTheProgramFolderOnTheCurrentLog) {
    Program program("/U83");
    const fs::path folder = program.app->ProgramFolder();
    const fs::path record = fs::path(std::getenv("VELMOOR_HOME")) / "viewer.txt";
    ASSERT_NE(logWrite, nullptr);
    char log[260] = {};
    logWrite->GetLogFileName(log);
    ASSERT_NE(log[0], '\0');
    const fs::path viewer = folder / "chronview";
    // A viewer in the program folder that cannot be started: the user is told.
    std::ofstream(viewer) << "no program\n";
    ::chmod(viewer.c_str(), 0755);
    program.frame->OnCommand(ID_CHRONVIEW);
    ASSERT_FALSE(program.ui.messages.empty());
    EXPECT_EQ(program.ui.messages.back(), "Error Failed to launch log Viewer");
    // One placed in the program folder is the one started there: a stand-in
    // writes where it ran and what it was given.
    std::ofstream(viewer, std::ios::trunc) << "#!/bin/sh\necho \"$(pwd) $*\" > '" << record.string() << "'\n";
    const std::size_t told = program.ui.messages.size();
    program.frame->OnCommand(ID_CHRONVIEW);
    ASSERT_TRUE(pumpUntil([&] { return readAll(record).find('\n') != std::string::npos; })) << readAll(record);
    EXPECT_EQ(program.ui.messages.size(), told);
    EXPECT_EQ(readAll(record), fs::canonical(folder).string() + " " + log + "\n");

    // Without one there, the log viewer the build puts beside the recorder
    // is started on the current log, in the program folder.
    fs::remove(viewer);
    ASSERT_TRUE(platform::findProcesses("chronview").empty());
    program.frame->OnCommand(ID_CHRONVIEW);
    EXPECT_EQ(program.ui.messages.size(), told);
    std::vector<pid_t> running;
    ASSERT_TRUE(pumpUntil([&] { return !(running = platform::findProcesses("chronview")).empty(); }));
    const pid_t pid = running.front();
    EXPECT_EQ(commandLineOf(pid),
              (std::vector<std::string>{(platform::executableFolder() / "chronview").string(), log}));
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", error), fs::canonical(folder));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(pumpUntil([&] { return !platform::processRuns(pid); }));
}

}  // namespace

namespace {

struct ToolTipCase {
    WPARAM button;
    UINT stringId;  // 0: no tool tip
};

constexpr ToolTipCase kToolTips[] = {
    {ID_DEBRIEF_BUTTON, 1186}, {ID_COLLAPSE, 29122}, {ID_EXPAND, 29123},       {ID_CONNECT_DISCONNECT, 32801},
    {ID_OPTIONS, 32811},       {ID_CONNECT_CONNECT, 32827}, {ID_TOGGLE_ARM, 32909}, {ID_HOLD_CALL, 32802},
    {ID_TALK, 65261},          {ID_ADDRESS_BOOK, 0},   {ID_OPEN_CHAT, 0},
};

}  // namespace

TEST(FrameCommands, EachButtonsToolTipIsItsStringAskedWhenTheTipShows) {
    Program program("/U84");
    CMainFrame& frame = *program.frame;
    for (const ToolTipCase& c : kToolTips) {
        SCOPED_TRACE(c.button);
        const std::string expected = c.stringId != 0 ? UiString(c.stringId) : std::string();
        if (c.stringId != 0) {
            ASSERT_FALSE(expected.empty());
        }
        EXPECT_EQ(frame.OnToolTipText(c.button), expected);
        EXPECT_LE(frame.OnToolTipText(c.button).size(), 80u);
        // The button's tip is asked for when it is about to show.
        CBitmapButton* button = frame.ButtonRow()->Button(c.button);
        ASSERT_NE(button, nullptr);
        button->setToolTip("stale");
        QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), button->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(button, &tip);
        EXPECT_EQ(button->toolTip().toStdString(), expected);
    }
    // Sending audio off: the talk button's tip says so.
    frame.OnCommand(ID_TALK);
    EXPECT_EQ(frame.OnToolTipText(ID_TALK), UiString(65262));
    // Without a call the hold has nothing to hold.
    frame.OnCommand(ID_HOLD_CALL);
    EXPECT_EQ(frame.Connection()->GetHoldStatus() & kHoldLocal, 0);
    EXPECT_EQ(frame.OnToolTipText(ID_HOLD_CALL), UiString(32802));
}

TEST(FrameCommands, CallResultsGiveTheirTextAndTheKitsDisconnectReason) {
    struct Case {
        UINT stringId;
        const char* text;
        int code;
    } cases[] = {{65010, "Normal", 3}, {65015, "Line is Busy", 0}, {65022, "No dial tone", 1}, {65016, "No answer", 2},
                 {65011, "unchanged", -7}, {0, "unchanged", -7}, {65023, "unchanged", -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stringId);
        std::string text = "unchanged";
        int code = -7;
        CMainFrame::GetCallResultText(c.stringId, &text, &code);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(code, c.code);
    }
}

TEST(FrameCommands, StatusTextJoinsTheStatusWordAndTheCodesText) {
    Program program("/U85");  // the program's language library is loaded
    struct Case {
        int code;
        const char* text;
    } cases[] = {{1, "Status:Disconnected"}, {2, "Status:Connecting"}, {3, "Status:Connected"},
                 {4, "Status:Online"},       {5, "Status:Waiting for a call"}, {6, "Status:Initializing"},
                 {0, "Status:Unknown"},      {7, "Status:Unknown"},       {-1, "Status:Unknown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text;
        EXPECT_EQ(CMainFrame::FormatStatusText(c.code, &text), 1);
        EXPECT_EQ(text, c.text);
    }
    // The status text's tool tip says the link's state that way.
    CMainFrame& frame = *program.frame;
    ASSERT_TRUE(pumpUntil([&] { return frame.Connection()->IsListeningFor(2); }));
    frame.UpdateCaption(true);
    EXPECT_EQ(frame.LinkStatusCode(), 5);
    EXPECT_EQ(frame.StatusToolTip(), "Status:Waiting for a call");
}

TEST(FrameCommands, TheStationsIdentityFillsItsCardCutToTheCardsRoom) {
    Program program("/U86");
    CMainFrame& frame = *program.frame;
    // The first start made this station's key; nothing is stored with it yet.
    CUUIDdb ids;
    char guid[256] = {};
    ASSERT_NE(ids.dbGUIDThisReadKey(guid, sizeof guid), 0);

    struct Case {
        std::string name, phone, shownName, shownPhone;
    } cases[] = {
        {"North gate", "555 0101", "North gate", "555 0101"},
        {std::string(100, 'n'), std::string(50, '7'), std::string(64, 'n'), std::string(32, '7')},
        {"", "555 0199", "", "555 0199"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagSiteInfo info{};
        std::memcpy(info.name, c.name.data(), c.name.size());
        std::memcpy(info.phone, c.phone.data(), c.phone.size());
        ASSERT_NE(ids.dbGUIDThisWriteInfo(&info), 0);
        EXPECT_EQ(frame.ReadGenSettings(), 0);
        EXPECT_EQ(frame.MyCard().name, c.shownName);
        EXPECT_EQ(frame.MyCard().phone, c.shownPhone);
    }
    // The key is kept: reading again does not make a new one.
    char again[256] = {};
    ASSERT_NE(ids.dbGUIDThisReadKey(again, sizeof again), 0);
    EXPECT_STREQ(again, guid);
}

namespace {

// A WAV file of 16-bit mono samples at 8 kHz, each sample its own index.
std::vector<BYTE> writeSpeechWav(const fs::path& path, std::size_t samples) {
    std::vector<BYTE> data;
    for (std::size_t i = 0; i < samples; ++i) {
        data.push_back(BYTE(i));
        data.push_back(BYTE(i >> 8));
    }
    const std::array<BYTE, 44> header = platform::wavFileHeader(platform::speechFormat(), DWORD(data.size()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return data;
}

// The samples the file device played into its file so far (the file's
// header gets its sizes when the device closes).
std::vector<BYTE> playedSamples(const fs::path& path) {
    const std::string bytes = readAll(path);
    return bytes.size() > 44 ? std::vector<BYTE>(bytes.begin() + 44, bytes.end()) : std::vector<BYTE>{};
}

// The event sounds follow the remote station's sound settings: the alarm
// (kind 1) plays its file, the ring (kind 2) its file or, named "Resource",
// the program's own ring sound; a sound switched off, or of another kind,
// plays nothing. The sound device is the file device, which writes what it
// plays.
TEST(FrameCommands, EventSoundsPlayAsTheSoundSettingsSay) {
    const fs::path played = platform::homeFolder() / "played.wav";
    ASSERT_TRUE(WriteFileWaveDevice("", played.string()));
    const fs::path siren = platform::homeFolder() / "Sirène Nord.wav";
    const std::vector<BYTE> sirenSamples = writeSpeechWav(siren, 1600);
    platform::WAVEFORMATEX ringFormat{};
    std::vector<BYTE> ringSamples;
    const std::vector<BYTE> ring = ProgramSoundResource(kRingSoundResource);
    ASSERT_TRUE(platform::readWavImage(ring.data(), ring.size(), ringFormat, ringSamples));
    EXPECT_EQ(ringFormat.nSamplesPerSec, 8000u);
    EXPECT_GE(ringSamples.size(), 8000u);

    Program program("/U85");
    CDBLumo* db = program.frame->RemoteDB();
    ASSERT_NE(db, nullptr);
    struct Case {
        const char* what;
        int kind;
        DWORD alarmOn, ringOn;
        std::string ringFile;
        std::vector<BYTE> heard;  // empty: nothing plays
    };
    const Case cases[] = {
        {"alarm", 1, 1, 0, "Resource", sirenSamples},
        {"ring, the program's own", 2, 0, 1, "RESOURCE", ringSamples},
        {"ring, a file", 2, 0, 1, siren.string(), sirenSamples},
        {"alarm switched off", 1, 0, 1, "Resource", {}},
        {"ring switched off", 2, 1, 0, "Resource", {}},
        {"another kind", 3, 1, 1, "Resource", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagSBProfiles sounds{};
        db->GetSBProfiles(&sounds);
        std::snprintf(sounds.alarmFile, sizeof sounds.alarmFile, "%s", siren.c_str());
        std::snprintf(sounds.ringFile, sizeof sounds.ringFile, "%s", c.ringFile.c_str());
        sounds.alarmEnable = c.alarmOn;
        sounds.ringEnable = c.ringOn;
        db->UpdateSBProfiles(&sounds);
        fs::remove(played);
        EXPECT_EQ(program.frame->PlayEventSound(c.kind), 1);
        EXPECT_EQ(fs::exists(played), !c.heard.empty());
        EXPECT_TRUE(playedSamples(played) == c.heard);
    }
}

}  // namespace

namespace {

// The dial-up user stored for the instance "92"; empty when none is.
std::string storedDialUpUser() {
    CKcReg reg = InstanceKey("\\Velmoor92", "Comms");
    char text[128] = {};
    DWORD size = sizeof text;
    if (!reg.GetString(nullptr, "DialUpUser", text, &size)) return {};
    return text;
}

}  // namespace

// Starts the program, then, with the file size limit args[1] (none when
// empty) as a full disk would set it, takes options with the dial-up user
// args[0]. Exit code 1 when the user was told the settings were not all
// saved, 0 when not.
VELMOOR_TEST_CHILD(optionsTakenUnderLimit) {
    int told = 0;
    {
        Program program("/U92");
        OptionsData data = program.frame->OptionsCopies();
        fixed_text::Write(data.comms.DialUpUser, sizeof data.comms.DialUpUser, args.at(0));
        if (!args.at(1).empty() && !velmoor::testing::limitFileSize(std::stoul(args.at(1)))) return 9;
        program.frame->TakeOptions(data);
        for (const std::string& text : program.ui.messages) {
            if (text.find("could not all be saved") != std::string::npos) told = 1;
        }
    }
    return told;
}

// Options the settings store cannot keep (a real file size limit in the
// program's process, met as a full disk is, on its real settings database)
// are told to the user where they were taken, and the options stored before
// stay; options it keeps are stored and nothing is told.
TEST(FrameCommands, OptionsTheDiskCannotKeepAreToldToTheUser) {
    struct Case {
        const char* user;
        const char* limit;
        int told;
        const char* stored;
    };
    for (const Case& c : {Case{"Jürgen Straße", "", 0, "Jürgen Straße"},
                          Case{"Ölmühle Nord", "4096", 1, "Jürgen Straße"}}) {
        SCOPED_TRACE(std::string("limit ") + c.limit);
        auto child = velmoor::testing::ChildProcess::start("optionsTakenUnderLimit", {c.user, c.limit});
        EXPECT_EQ(child.wait(std::chrono::seconds(120)), c.told);
        EXPECT_EQ(storedDialUpUser(), c.stored);
    }
}
