// The chat window over a real link: two stations in this process on loopback.

#include "panels_test_support.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "trennick/panels/chat_wnd.h"

#include <QLineEdit>
#include <QMenu>
#include <QAbstractButton>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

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

}  // namespace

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
