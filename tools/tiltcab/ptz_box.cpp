#include "tools/tiltcab/ptz_box.h"

#include "tavicore/ui/ui_window.h"
#include "trennick/clients/zo_ptz_ui.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>

#include <algorithm>
#include <cstring>

namespace tiltcab {

namespace {

constexpr const char kBoxClass[] = "PtzBox";

std::string boundedText(const BYTE* bytes, std::size_t room) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    return std::string(text, strnlen(text, room));
}

DWORD dwordAt(const BYTE* bytes) {
    DWORD value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

void PlaceBeside(QWidget& box, const QRect& window, const std::vector<QRect>& clear, const QRect& inside) {
    const QRect area = UiAvailableArea(window);
    // Not framed yet (shown this moment, or never): its frame is reckoned
    // as the window's. A box not shown asks for its frame's place (the window
    // manager puts the frame there as it shows it); one shown this moment for
    // what lies inside the frame.
    QMargins frame;
    if (box.frameGeometry() == box.geometry() && inside.isValid() && window.contains(inside)) {
        frame = QMargins(inside.left() - window.left(), inside.top() - window.top(), window.right() - inside.right(),
                         window.bottom() - inside.bottom());
    }
    const auto moveTo = [&](const QPoint& at) {
        box.move(box.isVisible() ? at + QPoint(frame.left(), frame.top()) : at);
        UiKeepOnScreen(&box);
    };
    const QSize size = box.frameGeometry().size().grownBy(frame);
    std::vector<QRect> taken = clear;
    taken.push_back(window);
    const QRect left(QPoint(window.left() - size.width(), window.top()), size);
    const QRect right(QPoint(window.right() + 1, window.top()), size);
    // On the window's left, else on its right, its top level with the
    // window's or lower, under the windows it would cover; else, where the
    // screen has room, lower down on either side, clear of them all.
    for (const bool besideWindow : {true, false}) {
        for (const QRect& side : {left, right}) {
            const QRect place = UiPastTaken(side, taken);
            if (area.isEmpty() || (area.contains(place) && (!besideWindow || place.top() <= window.bottom()))) {
                moveTo(place.topLeft());
                return;
            }
        }
    }
    // Else under the window or over it, moved onto the screen; where every
    // place covers something, the one that covers the least (of the window
    // first).
    const std::vector<QRect> places = {left, right, QRect(QPoint(window.left(), window.bottom() + 1), size),
                                       QRect(QPoint(window.left(), window.top() - size.height()), size)};
    const QRect best = UiLeastCovering(places, window, clear, area);
    moveTo(best.topLeft());
}

std::string boxTitle(const std::string& instance) { return instance.empty() ? "Ptz" : "Ptz-" + instance; }

CPtzBox::CPtzBox(std::string instance) : m_instance(std::move(instance)) {}

CPtzBox::~CPtzBox() {
    m_window.reset();
    destroy();
}

bool CPtzBox::Start() {
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QString::fromStdString(boxTitle(m_instance)));
    m_window->setFixedSize(kGimbrelPadWidth, kGimbrelPadHeight);
    // F1 in the box asks the panel that drives it for the box's help.
    auto* help = new QAction(m_window.get());
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(help, &QAction::triggered, m_window.get(), [this] {
        if (m_panel != 0) platform::PostMessage(m_panel, trennick::kPtzBoxHelpKey, 0, 0);
    });
    m_window->addAction(help);
    if (!m_control.Create() || m_control.CreateControlWindow(m_window.get()) == nullptr) return false;
    if (!create(kBoxClass, boxTitle(m_instance))) return false;
    if (!m_instance.empty()) m_control.LinkReceiverID(m_instance);
    return true;
}

LRESULT CPtzBox::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case platform::WM_COPYDATA:
        // The sender is the panel's window, which hears the box's help key.
        if (wParam != 0) m_panel = platform::HWND(wParam);
        if (lParam != 0) onRecord(*reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam));
        return 1;
    case kMouseMove:
    case kLeftButtonDown:
    case kLeftButtonUp:
    case kRightButtonDown:
    case kRightButtonUp:
        onMouse(msg, wParam, lParam);
        return 0;
    default:
        return MessageWindow::WindowProc(msg, wParam, lParam);
    }
}

void CPtzBox::onRecord(const platform::COPYDATASTRUCT& record) {
    const auto* bytes = static_cast<const BYTE*>(record.lpData);
    const std::size_t size = bytes != nullptr ? record.cbData : 0;
    switch (record.dwData) {
    case kCommandText:
        // The camera number, then its name: the engine learns the receiver's
        // protocol again (the recorder may know it only now) and takes the camera.
        if (size <= sizeof(DWORD)) return;
        if (!m_instance.empty()) m_control.LinkReceiverID(m_instance);
        m_control.SetCamera(static_cast<SHORT>(dwordAt(bytes)), boundedText(bytes + 4, size - 4));
        return;
    case kMove: {
        if (size < sizeof(trennick::PtzBoxBeside)) return;
        trennick::PtzBoxPlace place{};
        std::memcpy(&place, bytes, std::min(size, sizeof place));
        const auto rect = [](const trennick::PtzBoxBeside& r) {
            return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom));
        };
        m_beside = rect(place.beside);
        m_inside = size < sizeof place ? QRect() : rect(place.inside);
        m_clear.clear();
        const std::size_t count = size < sizeof place ? 0 : std::min<std::size_t>(place.clearCount, trennick::kPtzBoxClearFrames);
        for (std::size_t i = 0; i < count; ++i) m_clear.push_back(rect(place.clear[i]));
        PlaceBeside(*m_window, m_beside, m_clear, m_inside);
        return;
    }
    case kClose:
        QApplication::quit();
        return;
    case kCamera:
        if (size < sizeof(DWORD)) return;
        m_window->setVisible(dwordAt(bytes) != 0);
        // Shown, the box has its frame: its place is taken again with it.
        if (m_window->isVisible() && m_beside.isValid()) PlaceBeside(*m_window, m_beside, m_clear, m_inside);
        return;
    case kInstance:
        if (size == 0) return;
        m_instance = boundedText(bytes, size);
        m_control.LinkReceiverID(m_instance);
        return;
    default:
        return;
    }
}

void CPtzBox::onMouse(UINT msg, WPARAM wParam, LPARAM lParam) {
    const QPoint at(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
    const Qt::KeyboardModifiers keys = (wParam & kShiftKey) != 0 ? Qt::ShiftModifier : Qt::NoModifier;
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    switch (msg) {
    case kLeftButtonDown: type = QEvent::MouseButtonPress, button = Qt::LeftButton; break;
    case kLeftButtonUp: type = QEvent::MouseButtonRelease, button = Qt::LeftButton; break;
    case kRightButtonDown: type = QEvent::MouseButtonPress, button = Qt::RightButton; break;
    case kRightButtonUp: type = QEvent::MouseButtonRelease, button = Qt::RightButton; break;
    default: break;
    }
    // A press goes to the widget under the point; moves and the release follow
    // it there, as the pointer's grab would have them.
    QWidget* target = m_pressed;
    if (type == QEvent::MouseButtonPress || target == nullptr) {
        target = m_window->childAt(at);
        if (target == nullptr) return;
    }
    if (type == QEvent::MouseButtonPress) m_pressed = target;
    const QPointF local = target->mapFrom(m_window.get(), QPointF(at));
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, target->mapToGlobal(local), button, held, keys);
    QApplication::sendEvent(target, &event);
    if (type == QEvent::MouseButtonRelease) m_pressed = nullptr;
}

}  // namespace tiltcab
