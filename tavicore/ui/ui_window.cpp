#include "tavicore/ui/ui_window.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "platform/folders.h"
#include "tavicore/frame_rtv.h"
#include "tavicore/ui/ui_resources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

UiMessageTarget::UiMessageTarget(Handler handler) : m_handler(std::move(handler)) {
    create();
}

UiMessageTarget::~UiMessageTarget() {
    destroy();
}

// Every message goes to the owner, WM_CLOSE included: the owner widget decides
// when it goes, and the target lives exactly as long as it.
LRESULT UiMessageTarget::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_handler ? m_handler(msg, wParam, lParam) : 0;
}

QString UiFromAnsi(std::string_view text) { return QString::fromStdString(ansi_text::FromWindows1252(text)); }

std::string UiToAnsi(const QString& text) { return ansi_text::ToWindows1252(text.toStdString()); }

bool UiAnsiKeepsAll(QWidget* parent, std::initializer_list<QString> texts) {
    std::string all;
    for (const QString& text : texts) all += text.toStdString() + '\n';
    const QString missing = QString::fromStdString(ansi_text::NotInWindows1252(all));
    if (missing.isEmpty()) return true;
    QStringList listed;
    for (const char32_t c : missing.toStdU32String()) listed << QString::fromUcs4(&c, 1);
    UiMessageBox(parent,
                 "This text is kept in the Western European character set (Windows-1252), which has no " +
                     listed.join(' ').toStdString() + ". Please write it without these characters.",
                 UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
    return false;
}

QString UiControlName(int controlId) {
    return QStringLiteral("id%1").arg(controlId);
}

namespace {
std::atomic<bool> g_unattended{false};

// The player's failures: a box for its user; written out instead when nobody
// can answer one, and only traced where there is no widget application at all.
void showRtvNotice(UINT textId, const char* text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    UiMessageBox(nullptr, UiString(textId, text), UiString(10000, "Velmoor"), MB_OK | MB_ICONEXCLAMATION);
}

[[maybe_unused]] const bool g_rtvNoticeShown = (SetRtvNoticePresenter(&showRtvNotice), true);
}  // namespace

void UiSetUnattended(bool unattended) { g_unattended = unattended; }

bool UiUnattended() { return g_unattended; }

bool UiPlatformHasNoDisplay() {
    const QString name = QGuiApplication::platformName();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
           name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void UiReportBox(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    LUMO_TRACE(1, "%s: %s", caption.c_str(), text.c_str());
}

QString UiWrappableText(const QString& text) {
    constexpr int kLongWord = 30;  // characters; a box's line holds several times as many
    const QChar kWrapHere(0x200B);
    QString out;
    out.reserve(text.size() + text.size() / kLongWord + 8);
    int word = 0;  // where the current word began in `text`
    for (int at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !text.at(at).isSpace()) continue;
        const QStringView part = QStringView(text).mid(word, at - word);
        if (part.size() <= kLongWord) {
            out += part;
        } else {
            int run = 0;  // characters since the last place to wrap
            for (qsizetype i = 0; i < part.size(); ++i) {
                const QChar c = part.at(i);
                // Never between the halves of a surrogate pair or before a combining mark.
                const bool mayWrapBefore = !c.isLowSurrogate() && !c.isMark();
                if (run >= kLongWord && mayWrapBefore) {
                    out += kWrapHere;
                    run = 0;
                }
                out += c;
                ++run;
                if ((c == u'/' || c == u'\\') && i + 1 < part.size()) {
                    out += kWrapHere;
                    run = 0;
                }
            }
        }
        if (at < text.size()) out += text.at(at);
        word = at + 1;
    }
    return out;
}

int UiMessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type) {
    const bool yesNoBox = (type & 0x0F) == MB_YESNO;
    if ((type & 0xF0) == MB_ICONSTOP || g_unattended) {
        UiReportBox(text, caption);
    }
    if (g_unattended) {
        if (yesNoBox) {
            return IDNO;
        }
        return (type & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
    QMessageBox box(parent);
    box.setObjectName(kUiMessageBoxName);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(UiWrappableText(QString::fromStdString(text)));
    switch (type & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    const bool yesNo = (type & 0x0F) == MB_YESNO;
    if (yesNo) {
        UiSetControlId(box.addButton(QMessageBox::Yes), IDYES);
        UiSetControlId(box.addButton(QMessageBox::No), IDNO);
        box.setEscapeButton(QMessageBox::No);
    } else {
        UiSetControlId(box.addButton(QMessageBox::Ok), IDOK);
        if ((type & 0x0F) == MB_OKCANCEL) {
            UiSetControlId(box.addButton(QMessageBox::Cancel), IDCANCEL);
            box.setEscapeButton(QMessageBox::Cancel);
        }
    }
    // Modal to the window it opens over and that window's own line, as a
    // box owned by a window is: the program's other windows (an exchange
    // that runs meanwhile) stay usable. Without a parent, modal to the program.
    box.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return yesNo ? IDNO : IDCANCEL;
    }
}

QString UiFileDialogStart(const QString& name) {
    const QDir folder(QString::fromStdString(platform::programFolder().string()));
    return name.isEmpty() ? folder.absolutePath() : folder.filePath(name);
}

namespace {

// The extension a filter such as "JPEG Files (*.JPG *.JPEG)" names first, in
// lower case ("jpg"); empty when its first pattern names none ("*.*", "*").
QString SuffixOfFilter(const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return {};
    const QStringList patterns = filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (patterns.isEmpty() || !patterns.front().startsWith(QStringLiteral("*."))) return {};
    const QString suffix = patterns.front().mid(2);
    const bool wild = suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ||
                      suffix.contains(QLatin1Char('['));
    if (suffix.isEmpty() || wild) return {};
    return suffix.toLower();
}

// Qt's own save dialog, which takes no name in a folder that does not exist,
// nor one its caller's refusal gives a reason against: it says so and stays
// open, as nothing could be written there later. With `suffixOfFilter`, a
// name without an extension gets the chosen filter's.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                   bool suffixOfFilter, UiSaveRefusal refusal)
        : QFileDialog(parent, title, folder, filter), m_suffixOfFilter(suffixOfFilter), m_refusal(std::move(refusal)) {}

    void accept() override {
        // Before the name is read: the question whether to replace a file
        // asks about the name with the extension it will be written under.
        if (m_suffixOfFilter) setDefaultSuffix(SuffixOfFilter(selectedNameFilter()));
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.front());
            const QFileInfo folder(chosen.absolutePath());
            if (!chosen.isDir() && !folder.isDir()) {
                refuse(QString("The folder %1 does not exist.\nChoose a folder that exists.")
                           .arg(folder.absoluteFilePath()));
                return;
            }
            // Before the question whether to replace it: a name refused is
            // never offered for replacing.
            if (const QString why = m_refusal ? m_refusal(files.front()) : QString(); !why.isEmpty()) {
                refuse(why);
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    void refuse(const QString& why) {
        const QString caption = windowTitle().isEmpty() ? QStringLiteral("Save As") : windowTitle();
        UiMessageBox(this, why.toStdString(), caption.toStdString(), MB_OK | MB_ICONEXCLAMATION);
    }

    bool m_suffixOfFilter;
    UiSaveRefusal m_refusal;
};

}  // namespace

QString UiSaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                       const QString& defaultSuffix, int* chosenFilter, const UiSaveRefusal& refusal) {
    if (UiUnattended()) return {};  // nobody to answer a file dialog
    const QFileInfo at(start);
    const bool named = !start.isEmpty() && !at.isDir();
    SaveFileDialog dialog(parent, title, named ? at.absolutePath() : start, filter, defaultSuffix.isEmpty(), refusal);
    // Qt's own dialog: it adds the suffix before it asks about replacing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (named) dialog.selectFile(at.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    if (chosenFilter != nullptr) *chosenFilter = int(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
    return dialog.selectedFiles().front();
}

void UiCentreOnDesktop(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    widget->adjustSize();
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

namespace {

// The screen a frame opens on: the one holding its centre, else the one
// nearest to it, else the primary screen.
const QScreen* ScreenOfFrame(const QRect& frame) {
    const QPoint centre = frame.center();
    if (const QScreen* screen = QGuiApplication::screenAt(centre)) {
        return screen;
    }
    const QScreen* nearest = QGuiApplication::primaryScreen();
    qint64 best = -1;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const qint64 dx = std::max({0, area.left() - centre.x(), centre.x() - area.right()});
        const qint64 dy = std::max({0, area.top() - centre.y(), centre.y() - area.bottom()});
        const qint64 distance = dx * dx + dy * dy;
        if (best < 0 || distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    return nearest;
}

}  // namespace

QRect UiAvailableArea(const QRect& frame) {
    const QScreen* screen = ScreenOfFrame(frame);
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

QRect UiPastTaken(QRect place, const std::vector<QRect>& taken, bool down) {
    // Each step moves the place past a frame, all of them on one side: it ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& other : taken) {
            if (!other.intersects(place)) continue;
            if (down) {
                place.moveTop(other.bottom() + 1);
            } else {
                place.moveBottom(other.top() - 1);
            }
            moved = true;
        }
    }
    return place;
}

namespace {

// `frame` moved inside `area`; a frame larger than the area keeps its
// top-left corner (and title bar) inside it.
QRect KeptInside(QRect frame, const QRect& area) {
    if (area.isEmpty()) {
        return frame;
    }
    // Right and bottom edges first, so that the top-left corner wins.
    if (frame.right() > area.right()) {
        frame.moveRight(area.right());
    }
    if (frame.bottom() > area.bottom()) {
        frame.moveBottom(area.bottom());
    }
    if (frame.left() < area.left()) {
        frame.moveLeft(area.left());
    }
    if (frame.top() < area.top()) {
        frame.moveTop(area.top());
    }
    return frame;
}

// `frame` moved inside the available area of the screen it opens on.
QRect KeptOnScreen(const QRect& frame) { return KeptInside(frame, UiAvailableArea(frame)); }

long long CoveredArea(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0LL : static_cast<long long>(both.width()) * both.height();
}

// Puts a shown window's frame at its place once the window system has
// framed it. A window manager frames a window before it maps it, so at the
// window's first exposure the frame's margins are known (none without a
// window manager); the frame then goes to its place, kept on the screen.
class FramePlacer : public QObject {
public:
    FramePlacer(QWidget* window, const QPoint& place) : QObject(window), m_window(window), m_place(place) {}

    void PlaceWhenFramed() {
        QWindow* handle = m_window->windowHandle();
        if (handle == nullptr || handle->isExposed()) {
            Place();
            return;
        }
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            Place();
        }
        return false;
    }

private:
    void Place() {
        const QWindow* handle = m_window->windowHandle();
        const QMargins margins = handle != nullptr ? handle->frameMargins() : QMargins();
        const QRect frame = KeptOnScreen(QRect(m_place, m_window->size().grownBy(margins)));
        if (frame.topLeft() != m_window->frameGeometry().topLeft()) {
            m_window->move(frame.topLeft());
        }
        deleteLater();
    }

    QWidget* m_window;
    QPoint m_place;
};

}  // namespace

QRect UiLeastCovering(const std::vector<QRect>& places, const QRect& window, const std::vector<QRect>& others,
                      const QRect& area) {
    QRect best;
    long long bestCost = 0;
    for (const QRect& candidate : places) {
        const QRect place = KeptInside(candidate, area);
        long long cost = CoveredArea(place, window) * 4;
        for (const QRect& other : others) cost += CoveredArea(place, other);
        if (best.isNull() || cost < bestCost) best = place, bestCost = cost;
    }
    return best;
}

void UiKeepOnScreen(QWidget* widget) {
    if (widget == nullptr || !widget->isWindow()) {
        return;
    }
    const QRect frame = KeptOnScreen(widget->frameGeometry());
    if (frame.topLeft() != widget->frameGeometry().topLeft()) {
        widget->move(frame.topLeft());
    }
}

void UiShowAtPlace(QWidget* window, const QPoint& place) {
    if (window == nullptr || !window->isWindow()) {
        return;
    }
    // Until the window is framed its frame is not known: the client area
    // goes to the place, so that nothing the window system or a resize does
    // meanwhile takes the place for the frame's or the client area's by turns.
    if (!window->isVisible()) {
        window->setGeometry(QRect(place, window->size()));
    }
    window->show();
    (new FramePlacer(window, place))->PlaceWhenFramed();
}
