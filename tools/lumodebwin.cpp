// LumoDebWin: the trace viewer. Publishes a window of class "LUMODEBWIN-CLASS"
// on the local bus and shows each line that arrives by WM_COPYDATA in a list.
// With --print it runs without a window and writes each line to standard output.

#include "common/fixed_text.h"
#include "platform/folders.h"
#include "platform/local_bus.h"
#include "platform/message_window.h"
#include "tavicore/ui/windowed_program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMainWindow>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr const char* kClassName = "LUMODEBWIN-CLASS";
constexpr const char* kTitle = "LumoDebWin";
// When the list is full, its first item is deleted before each new line is added.
constexpr int kMaxListLines = 100000;  // the oldest lines go first

// The text of a WM_COPYDATA: up to its first terminator, never past its size.
std::string lineOf(LPARAM lParam) {
    const auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->lpData == nullptr) {
        return {};
    }
    const char* text = static_cast<const char*>(data->lpData);
    // cbData bounds the read, so a sender whose text has no terminator is not read past its size.
    return fixed_text::Read(text, data->cbData);
}

// The bus endpoint: hands each received line to `onLine`.
class ViewerWindow : public platform::MessageWindow {
public:
    std::function<void(const std::string&)> onLine;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == platform::WM_COPYDATA) {
            if (onLine) {
                onLine(lineOf(lParam));
            }
            // Every WM_COPYDATA is answered with 1, even when no onLine is set.
            return 1;
        }
        if (msg == platform::WM_CLOSE) {
            // Closing the published window ends the program's event loop, in either mode.
            QCoreApplication::quit();
            return 0;
        }
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }
};

int runPrinting(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!platform::homeFolderUsable("LumoDebWin")) return 1;
    ViewerWindow window;
    window.onLine = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        // A newline is added only when the line has none, and each line is flushed so a pipe sees
        // it at once.
        if (line.empty() || line.back() != '\n') {
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    };
    if (!window.create(kClassName, kTitle)) {
        std::fprintf(stderr, "LumoDebWin: cannot publish the viewer window\n");
        return 1;
    }
    return app.exec();
}

int runWindow(int argc, char** argv) {
    UiPrepareWindowedProgram();
    QApplication app(argc, argv);
    if (!UiStartWindowedProgram("LumoDebWin", WithoutDisplay::Stop)) return 1;
    QMainWindow main;
    main.setWindowTitle(kTitle);
    auto* list = new QListWidget(&main);
    list->setUniformItemSizes(true);
    main.setCentralWidget(list);
    main.resize(800, 500);
    ViewerWindow window;
    window.onLine = [list](const std::string& line) {
        std::string text = line;
        // Trailing \n and \r are stripped, CRLF included, because a list item shows one line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (list->count() >= kMaxListLines) {
            delete list->takeItem(0);
        }
        list->addItem(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
        list->scrollToBottom();
    };
    // The window is published only after onLine is set, so no line that arrives is dropped.
    if (!window.create(kClassName, kTitle)) {
        std::fprintf(stderr, "LumoDebWin: cannot publish the viewer window\n");
        return 1;
    }
    main.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // The first --print or --help decides the mode; all arguments still go to Qt.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print") == 0) {
            return runPrinting(argc, argv);
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: LumoDebWin [--print]\n"
                        "Shows the trace lines sent to the window class %s;\n"
                        "--print writes them to standard output instead.\n",
                        kClassName);
            return 0;
        }
    }
    return runWindow(argc, argv);
}
