// The start-up benchmark's baseline: the least a Qt Widgets program does to
// show a window. It writes "shown <steady clock in ns> <processor seconds so
// far>" to the result file when its window is shown, then ends. With "text"
// the window holds one line of text, so it also sets up the fonts, as any
// window that shows a word does.
//
//   velmoor_minimal_window [text] <result file>

#include <QApplication>
#include <QLabel>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Notes the moment its window is shown and ends the program after it.
class ShownWatch : public QObject {
public:
    ShownWatch(QObject* window, std::string resultPath) : m_window(window), m_resultPath(std::move(resultPath)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == m_window && event->type() == QEvent::Show && !m_seen) {
            m_seen = true;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            timespec used{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
            std::ofstream(m_resultPath) << "shown " << std::chrono::nanoseconds(now).count() << " "
                                        << double(used.tv_sec) + double(used.tv_nsec) / 1e9 << "\n";
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    QObject* m_window;
    std::string m_resultPath;
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool withText = argc == 3 && std::string(argv[1]) == "text";
    if (argc != 2 && !withText) return 2;
    const char* resultPath = argv[argc - 1];
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Velmoor");
    window.resize(800, 600);
    if (withText) window.setCentralWidget(new QLabel("Listening for calls", &window));
    ShownWatch watch(&window, resultPath);
    window.installEventFilter(&watch);
    window.show();
    return QApplication::exec();
}
