#include "tools/tiltcab/ptz_box.h"

#include "tavicore/ui/ui_window.h"
#include "trennick/clients/zo_ptz_ui.h"

#include <QApplication>
#include <QMouseEvent>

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

void PlaceBeside(QWidget& box, const QRect& window) {
    const QRect area = UiAvailableArea(window);
    const int width = box.frameGeometry().width();
    int x = window.left() - width;
    if (!area.isEmpty() && x < area.left()) {
        // No room on the left: on the right, or on the side with more room.
        const bool fitsRight = window.right() + width <= area.right();
        if (fitsRight || area.right() - window.right() > window.left() - area.left()) x = window.right() + 1;
    }
    box.move(x, window.top());
    UiKeepOnScreen(&box);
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
    if (!m_control.Create() || m_control.CreateControlWindow(m_window.get()) == nullptr) return false;
    if (!create(kBoxClass, boxTitle(m_instance))) return false;
    if (!m_instance.empty()) m_control.LinkReceiverID(m_instance);
    return true;
}

LRESULT CPtzBox::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case platform::WM_COPYDATA:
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
        trennick::PtzBoxBeside beside{};
        std::memcpy(&beside, bytes, sizeof beside);
        m_beside = QRect(QPoint(beside.left, beside.top), QPoint(beside.right, beside.bottom));
        PlaceBeside(*m_window, m_beside);
        return;
    }
    case kClose:
        QApplication::quit();
        return;
    case kCamera:
        if (size < sizeof(DWORD)) return;
        m_window->setVisible(dwordAt(bytes) != 0);
        // Shown, the box has its frame: its place is taken again with it.
        if (m_window->isVisible() && m_beside.isValid()) PlaceBeside(*m_window, m_beside);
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
