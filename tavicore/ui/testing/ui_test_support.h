#pragma once
// Helpers of the window tests: the language library installed, the event loop
// run until a condition holds, modal windows answered as a user would, a guard
// that ends a hung modal loop, and pictures of the windows saved under the
// build tree.

#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

inline void installLanguage() {
    ASSERT_EQ(UiInstallLanguageLibrary(), 1) << "libglossel.so must lie beside the test program";
}

// Saves a picture of the widget as <screenshots>/<name>.png.
inline void saveScreenshot(QWidget* widget, const char* name) {
#ifdef VELMOOR_SCREENSHOT_DIR
    QDir().mkpath(VELMOOR_SCREENSHOT_DIR);
    const QString file = QStringLiteral(VELMOOR_SCREENSHOT_DIR "/%1.png").arg(name);
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
#endif
}

// Runs the event loop until `done` holds; false when the guard ran out.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The watches of whenModal that have not acted: each ends, stopped and freed,
// when the test that set it ends, so that a watch whose window never came
// cannot act in a later test (on what this test let go) nor outlive the
// program. The listener list owns the one instance.
class ModalWatches : public ::testing::EmptyTestEventListener {
public:
    static void add(QTimer* poll) {
        static ModalWatches* const watches = [] {
            auto* created = new ModalWatches;
            ::testing::UnitTest::GetInstance()->listeners().Append(created);
            return created;
        }();
        watches->m_polls.emplace_back(poll);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const QPointer<QTimer>& poll : m_polls) delete poll.data();
        m_polls.clear();
    }

private:
    std::vector<QPointer<QTimer>> m_polls;
};

// Runs `action` on the next modal window that is not `except`, once it is up;
// the watch ends with the test when no such window came.
inline void whenModal(std::function<void(QWidget*)> action, QWidget* except = nullptr) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action = std::move(action), except] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == except || !modal->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    ModalWatches::add(poll);
    poll->start();
}

// What a file dialog showed when it came up: its folder and the file chosen
// in it at the start (empty when none).
struct FileDialogSeen {
    std::string folder;
    std::string chosen;
    bool ownDialog = false;  // the programs' own dialog, not the desktop's
};

// Notes what `modal`, a file dialog, shows and gives it back; fails the test
// and closes `modal` when it is another window.
inline QFileDialog* noteFileDialog(std::vector<FileDialogSeen>& seen, QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
        ADD_FAILURE() << "another window than a file dialog came up";
        modal->close();
        return nullptr;
    }
    const QStringList chosen = dialog->selectedFiles();
    seen.push_back({dialog->directory().absolutePath().toStdString(),
                    chosen.isEmpty() ? std::string() : chosen.front().toStdString(),
                    dialog->testOption(QFileDialog::DontUseNativeDialog)});
    return dialog;
}

// Notes what the next file dialog (a modal window other than `except`) shows,
// then cancels it as a user would.
inline void cancelNextFileDialog(std::vector<FileDialogSeen>& seen, QWidget* except = nullptr) {
    whenModal(
        [&seen](QWidget* modal) {
            if (QFileDialog* dialog = noteFileDialog(seen, modal)) dialog->reject();
        },
        except);
}

// Notes what the next file dialog (a modal window other than `except`) shows,
// then types `name` into its name box and accepts it as a user would: a bare
// name is the file of that name in the folder the dialog shows.
inline void chooseInNextFileDialog(std::vector<FileDialogSeen>& seen, const QString& name, QWidget* except = nullptr) {
    whenModal(
        [&seen, name](QWidget* modal) {
            QFileDialog* dialog = noteFileDialog(seen, modal);
            if (dialog == nullptr) return;
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (box == nullptr) {
                ADD_FAILURE() << "the file dialog has no name box";
                dialog->reject();
                return;
            }
            box->setText(name);
            static_cast<QDialog*>(dialog)->accept();  // public there
        },
        except);
}

// A user at the next save dialog: types `name` into its name box and accepts
// it; when the dialog then asks whether to replace a file, keeps the question
// in `asked` and answers it (Yes with `replace`, else No, and then cancels the
// dialog); any other box's text goes to `told`. With `filter`, first chooses
// that file type (as the dialog lists it) in the dialog. `beforeAnswer`, when
// set, runs just before the replace question is answered. Lives as long as
// the test needs it.
class SaveDialogUser {
public:
    SaveDialogUser(const QString& name, bool replace, const QString& filter = QString()) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, name, replace, filter] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (m_typed) {
                    dialog->reject();  // the replace question was answered No
                    return;
                }
                m_typed = true;
                if (!filter.isEmpty()) {
                    dialog->selectNameFilter(filter);
                    EXPECT_EQ(dialog->selectedNameFilter().toStdString(), filter.toStdString())
                        << "the dialog offers no such file type";
                }
                if (auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    // In the box, as a user types: the folder's files, still
                    // loading, then leave the name alone.
                    QApplication::setActiveWindow(dialog);
                    box->setFocus();
                    box->setText(name);
                }
                // Queued: the question it may ask comes up while this timer runs.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (QAbstractButton* answer = box->button(replace ? QMessageBox::Yes : QMessageBox::No)) {
                    asked = box->text();
                    if (beforeAnswer) beforeAnswer();
                    answer->click();
                } else {
                    told = box->text();
                    box->close();
                }
            }
        });
        m_timer.start();
    }
    QString asked;
    QString told;
    std::function<void()> beforeAnswer;

private:
    QTimer m_timer;
    bool m_typed = false;
};

// Answers the next message box (one of UiMessageBox's) with OK once it is up,
// keeping its text in `told`.
inline void answerMessageBox(QString& told, QWidget* except = nullptr) {
    whenModal(
        [&told](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            told = message != nullptr ? message->text() : QString();
            if (auto* ok = UiControl<QAbstractButton>(box, IDOK)) {
                ok->click();
            } else {
                box->close();
            }
        },
        except);
}

// Fails the test and closes every modal window if the test is still running
// after `seconds`, so a dialog that never ends cannot hang the test.
class Guard {
public:
    explicit Guard(int seconds = 20) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            ADD_FAILURE() << "guard timer fired: a window did not end";
            while (QWidget* modal = QApplication::activeModalWidget()) {
                modal->hide();
                QApplication::processEvents();
                if (QApplication::activeModalWidget() == modal) {
                    break;
                }
            }
            QApplication::exit(1);
        });
        m_timer.start(seconds * 1000);
    }

private:
    QTimer m_timer;
};

}  // namespace uitest
