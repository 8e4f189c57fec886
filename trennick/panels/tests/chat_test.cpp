// The chat window over a real link: two stations in this process on loopback.

#include "panels_test_support.h"
#include "platform/testing/child_process.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/panels/chat_wnd.h"

#include <QLineEdit>
#include <QMenu>
#include <QAbstractButton>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <thread>

using namespace trennick;
using namespace panelstest;
using nettest::Station;
namespace fs = std::filesystem;

namespace {

QColor lineColour(QTextEdit& view, int block) {
    QTextCursor cursor(view.document()->findBlockByNumber(block));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    return cursor.charFormat().foreground().color();
}

bool waitForFile(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Renamed into place, so a reader never sees half of it.
void mark(const fs::path& path, const std::string& bytes) {
    writeFile(path.string() + ".part", bytes);
    fs::rename(path.string() + ".part", path);
}

}  // namespace

// A station of the 8-bit world in a process of its own: it listens on
// loopback (its port in <folder>/port), sends the chat lines given, each as
// its bytes, and writes the first line it hears to <folder>/heard.
// args: folder, the lines to send.
VELMOOR_TEST_CHILD(chat_peer) {
    const fs::path folder = args.at(0);
    Station peer(true);
    if (!peer.open()) return 2;
    peer.chat.texts.clear();
    mark(folder / "port", std::to_string(peer.port()));
    if (!peer.runUntil([&] { return peer.link.IsConnected() != FALSE; }, std::chrono::seconds(30))) return 3;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (peer.link.SendChatString(args[i]) != 1) return 4;
    }
    if (!peer.runUntil([&] { return !peer.chat.texts.empty(); }, std::chrono::seconds(30))) return 5;
    mark(folder / "heard", peer.chat.texts.front());
    // Until the caller hangs up.
    peer.runUntil([&] { return peer.drops > 0; }, std::chrono::seconds(30));
    return 0;
}

// The line's chat texts are 8-bit (Windows-1252): a typed "Grüße, Café"
// leaves as FC DF ... E9 (before, as UTF-8: C3 BC C3 9F ...), an 8-bit
// peer's "Grüße" shows as such (before, "Gr\uFFFD\uFFFDe"), a peer's UTF-8
// line still shows by its letters, and a character the code page has not is
// refused with a word, the input kept, where it would go out as '?'.
TEST(ChatWindow, TheLineCarriesEightBitTextBothWays) {
    uitest::installLanguage();
    uitest::Guard guard(90);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    const fs::path folder = platform::homeFolder() / "Gespr\xC3\xA4" "ch";
    fs::create_directories(folder);
    auto child = velmoor::testing::ChildProcess::start(
        "chat_peer", {folder.string(), "Gr\xFC\xDF" "e aus Z\xFCrich\r\n", "Stra\xC3\x9F" "e \xE2\x80\x93 S\xC3\xBC" "d\r\n"});
    ASSERT_TRUE(waitForFile(folder / "port"));
    Station caller(false);
    ASSERT_TRUE(caller.open());
    ChatSettings settings;
    CChat chat(caller.link, settings, [] {});
    caller.link.SetChatWindow(&chat);
    const std::string address = "127.0.0.1:" + readAll(folder / "port");
    caller.link.ConnectToRemote(address.c_str(), "peer");
    const std::string received = "<< Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich\r\n<< Stra\xC3\x9F" "e \xE2\x80\x93 S\xC3\xBC" "d\r\n";
    const auto lines = [&] {
        std::size_t n = 0;
        for (std::size_t at = chat.Conversation().find("\r\n"); at != std::string::npos;
             at = chat.Conversation().find("\r\n", at + 2)) {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(caller.runUntil([&] { return lines() == 2; }, std::chrono::seconds(30))) << chat.Conversation();
    EXPECT_EQ(chat.Conversation(), received);
    EXPECT_EQ(chat.View().toPlainText().toStdString(), "<< Grüße aus Zürich\n<< Straße – Süd");

    QString told;
    uitest::answerMessageBox(told, &chat);
    chat.Input().setText(QString::fromUtf8("Tor ☎ Süd"));
    QTest::keyClick(&chat.Input(), Qt::Key_Return);
    EXPECT_TRUE(told.contains(QString::fromUtf8("☎"))) << told.toStdString();
    EXPECT_EQ(chat.Input().text().toStdString(), "Tor ☎ Süd");
    EXPECT_EQ(chat.Conversation(), received);

    chat.Input().setText(QString::fromUtf8("Grüße, Café – 5 €"));
    QTest::keyClick(&chat.Input(), Qt::Key_Return);
    EXPECT_TRUE(chat.Input().text().isEmpty());
    ASSERT_TRUE(caller.runUntil([&] { return fs::exists(folder / "heard"); }, std::chrono::seconds(30)));
    EXPECT_EQ(readAll(folder / "heard"), "Gr\xFC\xDF" "e, Caf\xE9 \x96 5 \x80\r\n");
    EXPECT_EQ(chat.Conversation(), received + ">> Gr\xC3\xBC\xC3\x9F" "e, Caf\xC3\xA9 \xE2\x80\x93 5 \xE2\x82\xAC\r\n");
    uitest::saveScreenshot(&chat, "chat_eight_bit");

    caller.link.SetChatWindow(nullptr);
    EXPECT_NE(caller.link.SendDisconnect(), 0);
    EXPECT_TRUE(caller.runUntil([&] { return caller.drops > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
    UiSetUnattended(unattended);
}

TEST(ChatWindow, LinesGoBothWaysInTheirColoursAndIntoTheCapture) {
    uitest::installLanguage();
    Station listener(true);
    Station caller(false);
    ASSERT_TRUE(listener.open());
    ASSERT_TRUE(caller.open());
    ChatSettings callerSettings, listenerSettings;
    int closed = 0;
    CChat callerChat(caller.link, callerSettings, [&] { ++closed; });
    CChat listenerChat(listener.link, listenerSettings, [] {});
    caller.link.SetChatWindow(&callerChat);
    listener.link.SetChatWindow(&listenerChat);

    // Typed while the link is down: shown grey, not sent.
    QTest::keyClicks(&callerChat.Input(), "nobody hears this");
    QTest::keyClick(&callerChat.Input(), Qt::Key_Return);
    EXPECT_EQ(callerChat.Conversation(), ">> nobody hears this\r\n");
    EXPECT_TRUE(callerChat.Input().text().isEmpty());
    EXPECT_EQ(lineColour(callerChat.View(), 0), QColor(128, 128, 128));

    const std::string address = "127.0.0.1:" + std::to_string(listener.port());
    caller.link.ConnectToRemote(address.c_str(), "listener");
    auto both = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            caller.pass();
            listener.pass();
        }
        return true;
    };
    ASSERT_TRUE(both([&] { return caller.link.IsConnected() && listener.link.IsConnected(); }));

    const std::string capture = (platform::homeFolder() / "chat.txt").string();
    writeFile(capture, "old contents that the capture replaces");
    listenerChat.UpdateTitle("Control Room");
    ASSERT_TRUE(listenerChat.StartCapture(capture));
    EXPECT_TRUE(listenerSettings.capture);

    callerChat.Input().setText("hello from the caller");
    callerChat.SendInput();
    ASSERT_TRUE(both([&] { return !listenerChat.Conversation().empty(); }));
    EXPECT_EQ(listenerChat.Conversation(), "<< hello from the caller\r\n");
    EXPECT_EQ(lineColour(listenerChat.View(), 0), QColor(255, 0, 0));
    listenerChat.Input().setText("hello from the listener");
    listenerChat.SendInput();
    ASSERT_TRUE(both([&] { return callerChat.Conversation().find("<< hello from the listener") != std::string::npos; }));
    EXPECT_EQ(lineColour(callerChat.View(), 2), QColor(255, 0, 0));
    uitest::saveScreenshot(&callerChat, "chat_caller");
    uitest::saveScreenshot(&listenerChat, "chat_listener");

    const std::string kept = readAll(capture);
    EXPECT_EQ(kept.rfind("Chat with Control Room on ", 0), 0u) << kept;
    EXPECT_EQ(kept.find("old contents"), std::string::npos);
    EXPECT_NE(kept.find("\r\n<< hello from the caller\r\n>> hello from the listener\r\n"), std::string::npos) << kept;
    listenerChat.OnCommand(ID_CHAT_CAPTURE);
    EXPECT_FALSE(listenerChat.Capturing());

    // An empty text is ignored; the input holds at most 512 characters.
    listenerChat.OnReceiveText("");
    EXPECT_EQ(listenerChat.Conversation().find("<< \r\n"), std::string::npos);
    listenerChat.Input().setText(QString(600, 'x'));
    EXPECT_EQ(listenerChat.Input().text().size(), kChatInputChars);

    EXPECT_TRUE(callerChat.IsCommandEnabled(ID_CHAT_CLEAR));
    callerChat.OnCommand(ID_CHAT_CLEAR);
    EXPECT_FALSE(callerChat.IsCommandEnabled(ID_CHAT_CLEAR));
    callerChat.OnCommand(ID_CHAT_CLOSE);
    EXPECT_EQ(closed, 1);
    caller.link.SetChatWindow(nullptr);
    listener.link.SetChatWindow(nullptr);
}

TEST(ChatWindow, CaptureThatCannotBeCreatedStaysOff) {
    uitest::installLanguage();
    Station station(false);
    ChatSettings settings;
    CChat chat(station.link, settings, [] {});
    EXPECT_FALSE(chat.StartCapture((platform::homeFolder() / "no" / "such" / "folder" / "chat.txt").string()));
    EXPECT_FALSE(chat.Capturing());
    EXPECT_FALSE(settings.capture);
}

// The title names the peer by its card's name, an 8-bit text of the card's
// code page (Windows-1252): shown by its letters.
TEST(ChatWindow, TheTitleShowsThePeersCardNameByItsLetters) {
    uitest::installLanguage();
    Station station(false);
    ChatSettings settings;
    CChat chat(station.link, settings, [] {});
    chat.UpdateTitle("Caf\xE9 \x84Nord\x93 \x96 \x80 5");
    EXPECT_EQ(chat.windowTitle().toStdString(), UiString(318, "Chat with ") + "Café „Nord“ – € 5");
}

// The menu button wears the language library's menu faces, as the station's
// other picture buttons do (before, the style's title-bar icon, which reads as
// no command at all), and pressing it opens the chat menu.
TEST(ChatWindow, TheMenuButtonWearsTheMenuFaceAndOpensTheMenu) {
    uitest::installLanguage();
    uitest::Guard guard;
    Station station(false);
    ChatSettings settings;
    CChat chat(station.link, settings, [] {});
    chat.UpdateTitle("Caf\xE9 R\xF6ssli");
    auto* button = UiControl<QAbstractButton>(&chat, static_cast<int>(ID_CHAT_MENU_BUTTON));
    ASSERT_NE(button, nullptr);
    const QImage face = UiBitmap(227).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(face.isNull());
    EXPECT_EQ(button->size(), face.size());
    EXPECT_EQ(button->grab().toImage().convertToFormat(QImage::Format_RGB32), face);
    uitest::saveScreenshot(&chat, "chat_window");

    QStringList items;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) items << action->text();
        }
        menu->close();
    });
    poll.start(5);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(items, (QStringList{"&Copy", "C&lear", "C&apture", "&Help", "&Close"}));
}

// A capture name typed without an extension captures into "<name>.txt": when
// that file exists, the save dialog asks about it by that name first, and a
// No leaves it as it was and starts no capture.
TEST(ChatWindow, ATypedCaptureNameAsksBeforeReplacingItsTextFile) {
    uitest::installLanguage();
    uitest::Guard guard(60);
    const bool unattended = UiUnattended();
    UiSetUnattended(false);
    Station station(false);
    ChatSettings settings;
    CChat chat(station.link, settings, [] {});
    const fs::path folder = platform::homeFolder() / "Gespr\xC3\xA4" "che Z\xC3\xBCrich";
    fs::create_directories(folder);
    const fs::path earlier = folder / "Nachtwache \xE2\x80\x93 Tor.txt";
    writeFile(earlier.string(), "das fr\xC3\xBChere Gespr\xC3\xA4" "ch");
    const QString typed = QString::fromStdString((folder / "Nachtwache \xE2\x80\x93 Tor").string());
    {
        uitest::SaveDialogUser user(typed, false);
        chat.OnCommand(ID_CHAT_CAPTURE);
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Nachtwache \xE2\x80\x93 Tor.txt"))) << user.asked.toStdString();
    }
    EXPECT_FALSE(chat.Capturing());
    EXPECT_EQ(readAll(earlier.string()), "das fr\xC3\xBChere Gespr\xC3\xA4" "ch");
    {
        uitest::SaveDialogUser user(typed, true);
        chat.OnCommand(ID_CHAT_CAPTURE);
        EXPECT_TRUE(user.asked.contains(QString::fromUtf8("Nachtwache \xE2\x80\x93 Tor.txt"))) << user.asked.toStdString();
    }
    EXPECT_TRUE(chat.Capturing());
    EXPECT_EQ(settings.capturePath, earlier.string());
    EXPECT_FALSE(fs::exists(folder / "Nachtwache \xE2\x80\x93 Tor"));
    chat.OnCommand(ID_CHAT_CAPTURE);
    EXPECT_EQ(readAll(earlier.string()).rfind("Chat with ", 0), 0u);
    UiSetUnattended(unattended);
}
