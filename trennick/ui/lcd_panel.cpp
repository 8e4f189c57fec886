/*
 * Builds the panel from one label per LcdElement, created in kSpecs order over a scaled
 * background, and keeps for each element its bitmap, whether that bitmap is drawn, its meter level
 * and its hold. Pictures load lazily: setPicture records a bitmap, and drawPicture sets the pixmap
 * only once the label can be seen. A held element records its start time and hold; the message
 * target's timer, armed by the first hold and killed once nothing is held, puts held elements out.
 * The send and receive lamps may be lit from any thread: the request updates atomics and posts a
 * message that the target handles on the panel's thread.
 */
#include "trennick/ui/lcd_panel.h"

#include "tavicore/ui/ui_resources.h"

#include <QLabel>
#include <QThread>
#include <chrono>
#include <cmath>

namespace {

// Where an element sits within the 190 by 52 panel and the bitmap it starts with; the background's
// zero size is replaced by the panel's rectangle.
struct ElementSpec {
    LcdElement element;
    int x, y, w, h;
    UINT bitmap;  // 0: the meter's slot 0
};

// In creation order.
constexpr ElementSpec kSpecs[] = {
    {LcdElement::Background, 0, 0, 0, 0, 366},
    {LcdElement::LinkLamp, 4, 5, 15, 10, 367},
    {LcdElement::LineMeter, 26, 5, 62, 10, 400},
    {LcdElement::VideoLamp, 98, 6, 18, 9, 368},
    {LcdElement::FrameRateMeter, 125, 5, 61, 10, 399},
    {LcdElement::SendLamp, 5, 23, 11, 11, 369},
    {LcdElement::ReceiveLamp, 19, 23, 12, 11, 370},
    {LcdElement::ConnectedLamp, 34, 23, 27, 11, 371},
    {LcdElement::HeldLampA, 64, 23, 18, 11, 372},
    {LcdElement::DataLamp, 64, 23, 18, 11, 463},
    {LcdElement::HeldLampB, 64, 23, 18, 11, 502},
    {LcdElement::Speed9600, 85, 23, 15, 11, 373},
    {LcdElement::Speed28800, 103, 23, 17, 11, 375},
    {LcdElement::Speed57600, 123, 23, 20, 11, 376},
    {LcdElement::Speed115200, 146, 23, 20, 11, 374},
    {LcdElement::SpeedNetwork, 169, 23, 17, 11, 377},
    {LcdElement::MarkA, 5, 37, 30, 11, 465},
    {LcdElement::MarkB, 5, 37, 30, 11, 464},
    {LcdElement::MarkC, 38, 37, 30, 11, 493},
    {LcdElement::MarkD, 71, 37, 30, 11, 496},
    {LcdElement::MarkE, 71, 37, 30, 11, 497},
};

// The marks that ShowLineSpeed clears before lighting one of them.
constexpr LcdElement kSpeedMarks[] = {LcdElement::Speed9600, LcdElement::Speed28800, LcdElement::Speed57600,
                                      LcdElement::Speed115200, LcdElement::SpeedNetwork};

// The value is truncated to 32 bits and so wraps, but OnTimer's unsigned subtraction still gives
// the elapsed time across a wrap.
DWORD steadyMs() {
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

}  // namespace

CLcdPanel::CLcdPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("CLcdPanel");
    setFixedSize(190, 52);
    // The line meter: slot 0 bitmap 400, levels 1 to 10 bitmaps 379 to 388. The
    // frame-rate meter: slot 0 bitmap 399, levels 1 to 9 bitmaps 389 to 397; its
    // level 10 has no bitmap of its own and shows the fullest one, 397.
    // resource bitmaps: 366-377 379-397 399 400 463-465 493 496 497 502
    m_lineSlots[0] = 400;
    m_frameSlots[0] = 399;
    // Example: level 3 gives line bitmap 381 and frame bitmap 391; level 10 gives 388 and 397.
    for (int level = 1; level <= 10; ++level) {
        m_lineSlots[static_cast<std::size_t>(level)] = 378 + static_cast<UINT>(level);
        m_frameSlots[static_cast<std::size_t>(level)] = level <= 9 ? 388 + static_cast<UINT>(level) : 397;
    }
    for (const auto& spec : kSpecs) {
        Element& e = at(spec.element);
        e.label = new QLabel(this);
        e.label->setObjectName(QStringLiteral("lcd%1").arg(static_cast<int>(spec.element)));
        // The background fills the panel and stays shown; every other element starts hidden and
        // disabled.
        if (spec.element == LcdElement::Background) {
            e.label->setGeometry(rect());
            e.label->setScaledContents(true);
        } else {
            e.label->setGeometry(spec.x, spec.y, spec.w, spec.h);
            e.label->hide();
            e.label->setEnabled(false);
        }
        // While a label is hidden, setPicture only records the bitmap, and the pixmap is set at
        // the first show.
        setPicture(spec.element, spec.bitmap);
    }
    // The target is made last; its handle is what the timer and the posted lamp messages use.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });
}

CLcdPanel::~CLcdPanel() {
    // The timer is killed while the target, and so its handle, still exists.
    platform::KillTimer(m_target->hwnd(), kTimerId);
}

DWORD CLcdPanel::now() const {
    // A clock given to SetClock replaces the steady clock.
    return m_clock ? m_clock() : steadyMs();
}

void CLcdPanel::setPicture(LcdElement e, UINT bitmap) {
    Element& element = at(e);
    // Setting the same bitmap again keeps the picture already drawn.
    if (element.bitmap == bitmap) {
        return;
    }
    element.bitmap = bitmap;
    element.drawn = false;
    // A visible label redraws now; a hidden one waits for showElement or showEvent.
    if (element.label->isVisible()) drawPicture(element);
}

void CLcdPanel::drawPicture(Element& element) {
    // The drawn flag makes repeated shows cost nothing until the bitmap changes.
    if (element.drawn) return;
    element.drawn = true;
    element.label->setPixmap(UiBitmap(element.bitmap));
}

void CLcdPanel::showEvent(QShowEvent* event) {
    for (Element& element : m_elements) {
        // isVisibleTo(this) picks the elements that are switched on within the panel, even those
        // switched on while the panel itself was hidden.
        if (element.label->isVisibleTo(this)) drawPicture(element);
    }
    QWidget::showEvent(event);
}

void CLcdPanel::showElement(LcdElement e, bool on) {
    Element& element = at(e);
    // The state compared is visibility within the panel, not on screen, so switching while the
    // panel is hidden still takes effect.
    if (element.label->isVisibleTo(this) == on) {
        return;  // no change, nothing to do
    }
    element.label->setEnabled(on);
    // The picture is set before the label becomes visible, but only when the panel is on screen;
    // otherwise showEvent draws it.
    if (on && isVisible()) drawPicture(element);
    element.label->setVisible(on);
}

bool CLcdPanel::IsElementShown(LcdElement e) const {
    return at(e).label->isVisibleTo(this);
}

UINT CLcdPanel::ElementBitmap(LcdElement e) const {
    return at(e).bitmap;
}

int CLcdPanel::MeterLevel(LcdElement meter) const {
    return at(meter).level;
}

void CLcdPanel::ShowLinkLamp(int on) { showElement(LcdElement::LinkLamp, on != 0); }
void CLcdPanel::ShowVideoLamp(int on) { showElement(LcdElement::VideoLamp, on != 0); }
void CLcdPanel::ShowNetConnectedLamp(int on) { showElement(LcdElement::ConnectedLamp, on != 0); }
void CLcdPanel::ShowMarkA(int on) { showElement(LcdElement::MarkA, on != 0); }
void CLcdPanel::ShowMarkB(int on) { showElement(LcdElement::MarkB, on != 0); }
void CLcdPanel::ShowMarkC(int on) { showElement(LcdElement::MarkC, on != 0); }
void CLcdPanel::ShowMarkD(int on) { showElement(LcdElement::MarkD, on != 0); }
void CLcdPanel::ShowMarkE(int on) { showElement(LcdElement::MarkE, on != 0); }

// level must be 0 to 10 to index the 11 slots; LineRateLevel and FrameRateLevel keep their results
// in that range.
void CLcdPanel::setMeter(LcdElement meter, int level) {
    Element& element = at(meter);
    element.level = level;
    // Any meter other than LineMeter uses the frame-rate slots.
    const auto& meterSlots = meter == LcdElement::LineMeter ? m_lineSlots : m_frameSlots;
    setPicture(meter, meterSlots[static_cast<std::size_t>(level)]);
}

void CLcdPanel::ShowModemConnectedImage(int on) {
    // Switching a meter on starts it at slot 0; switching it off keeps its level.
    if (on != 0) {
        setMeter(LcdElement::LineMeter, 0);
    }
    showElement(LcdElement::LineMeter, on != 0);
}

void CLcdPanel::ShowRemoteImage(int on) {
    if (on != 0) {
        setMeter(LcdElement::FrameRateMeter, 0);
    }
    showElement(LcdElement::FrameRateMeter, on != 0);
}

void CLcdPanel::hold(LcdElement e, DWORD holdMs) {
    Element& element = at(e);
    // startMs is stored before holdMs, so a timer that sees the new hold also sees its start.
    element.startMs = now();
    element.holdMs = holdMs;
    // A hold of 0, or a meter at level 0, does not start the timer.
    if (waitsForTimer(e)) armTimer();
}

void CLcdPanel::armTimer() {
    // Set once per run: setting it again would restart its period, and lamps lit
    // more often than that would never be put out. From another thread the
    // layer posts the start to the panel's thread.
    if (!m_timerRunning.exchange(true)) platform::SetTimer(m_target->hwnd(), kTimerId, kTimerMs);
}

bool CLcdPanel::waitsForTimer(LcdElement e) const {
    // Putting a meter out shows its slot 0: a meter held at slot 0 has nothing
    // left to put out (the frame holds its line meter at every status update).
    const Element& element = at(e);
    const bool meter = e == LcdElement::LineMeter || e == LcdElement::FrameRateMeter;
    // Example: a line meter at level 4 held for 3000 ms waits for the timer; the same meter at
    // level 0 does not.
    return element.holdMs != 0 && (!meter || element.level != 0);
}

bool CLcdPanel::anythingHeld() const {
    // Each index is cast back to LcdElement; the array has one entry per enumerator before Count.
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        if (waitsForTimer(static_cast<LcdElement>(i))) return true;
    }
    return false;
}

void CLcdPanel::requestLamp(LcdElement e, std::atomic<bool>& lit, UINT message, int on, DWORD holdMs) {
    if (on == 0) {
        at(e).holdMs = 0;
        lit = false;
        // On the panel's thread the lamp goes out at once; elsewhere, the posted message with
        // wParam 0 hides it on the panel's thread.
        if (QThread::currentThread() == thread()) {
            showElement(e, false);  // at once
        } else {
            platform::PostMessage(m_target->hwnd(), message, 0, 0);  // widgets are the GUI thread's
        }
        return;
    }
    hold(e, holdMs);
    // One request per lighting: a second call before the lamp is put out again
    // posts nothing.
    if (!lit.exchange(true)) {
        // m_posted counts only the lighting messages, not those that put a lamp out.
        ++m_posted;
        // The handler shows the lamp only if lit is still set, so a put-out that arrives before
        // this message keeps the lamp dark.
        platform::PostMessage(m_target->hwnd(), message, 1, 0);
    }
}

void CLcdPanel::SetSendLamp(int on, DWORD holdMs) {
    requestLamp(LcdElement::SendLamp, m_sendLit, kMsgSendLamp, on, holdMs);
}

void CLcdPanel::SetReceiveLamp(int on, DWORD holdMs) {
    requestLamp(LcdElement::ReceiveLamp, m_receiveLit, kMsgReceiveLamp, on, holdMs);
}

void CLcdPanel::SetHeldLampA(int on, DWORD holdMs) {
    // Unlike the send and receive lamps, these lamps change on the calling thread, which must be
    // the panel's thread.
    if (on != 0) {
        hold(LcdElement::HeldLampA, holdMs);
    } else {
        at(LcdElement::HeldLampA).holdMs = 0;
    }
    showElement(LcdElement::HeldLampA, on != 0);
}

void CLcdPanel::ShowDataLamp(int on, DWORD holdMs) {
    if (on != 0) {
        hold(LcdElement::DataLamp, holdMs);
    } else {
        at(LcdElement::DataLamp).holdMs = 0;
    }
    showElement(LcdElement::DataLamp, on != 0);
}

void CLcdPanel::SetHeldLampB(int on, DWORD holdMs) {
    if (on != 0) {
        hold(LcdElement::HeldLampB, holdMs);
    } else {
        at(LcdElement::HeldLampB).holdMs = 0;
    }
    showElement(LcdElement::HeldLampB, on != 0);
}

void CLcdPanel::ShowLineSpeed(long rate) {
    for (LcdElement mark : kSpeedMarks) {
        showElement(mark, false);
    }
    // Example: 38400 lights the 28800 mark, 33600 the 57600 mark, 14400 the 28800 mark and -1 the
    // network mark.
    if (rate == -1) {
        showElement(LcdElement::SpeedNetwork, true);
    } else if (rate == 115200) {
        showElement(LcdElement::Speed115200, true);
    } else if (rate <= 0) {
        // 0 shows nothing; no other negative rate exists.
    } else if (rate <= 9600) {
        showElement(LcdElement::Speed9600, true);
    } else if (rate <= 28800 || rate == 38400) {
        showElement(LcdElement::Speed28800, true);
    } else {
        showElement(LcdElement::Speed57600, true);
    }
}

int CLcdPanel::LineRateLevel(long bitsPerSecond) {
    if (bitsPerSecond <= 0) {
        return 0;
    }
    // Ten steps over 33600 bit/s by integer division: 14400 gives 144000 / 33600 = 4, and 33600 or
    // more gives 10. The 64-bit product keeps the multiplication from overflowing.
    const long long level = static_cast<long long>(bitsPerSecond) * 10 / 33600;
    return level > 9 ? 10 : static_cast<int>(level);
}

int CLcdPanel::FrameRateLevel(double framesPerSecond) {
    if (!(framesPerSecond > 0)) {
        return 0;  // zero, negative or not a number
    }
    // Ten steps over 15 frames/s: 7.5 gives floor(5) = 5, and 16 gives floor(10.67) = 10.
    const double level = std::floor(framesPerSecond * 10 / 15);
    return level > 9 ? 10 : static_cast<int>(level);
}

void CLcdPanel::SetLineRateMeter(long bitsPerSecond, DWORD holdMs) {
    // The level is set before the hold, because hold uses the new level to decide whether the
    // timer must run.
    setMeter(LcdElement::LineMeter, LineRateLevel(bitsPerSecond));
    hold(LcdElement::LineMeter, holdMs);
    showElement(LcdElement::LineMeter, true);
}

void CLcdPanel::SetFrameRateMeter(double framesPerSecond, DWORD holdMs) {
    setMeter(LcdElement::FrameRateMeter, FrameRateLevel(framesPerSecond));
    hold(LcdElement::FrameRateMeter, holdMs);
    showElement(LcdElement::FrameRateMeter, true);
}

void CLcdPanel::OnTimer() {
    // All expirations in this tick are judged against a single reading of the clock.
    const DWORD current = now();
    auto expired = [&](LcdElement e) {
        const Element& element = at(e);
        const DWORD held = element.holdMs;
        // Expiry needs strictly more elapsed time than the hold, so a 1500 ms hold goes out at the
        // first tick after more than 1500 ms have passed.
        return held != 0 && held < current - element.startMs;
    };
    for (LcdElement lamp : {LcdElement::SendLamp, LcdElement::ReceiveLamp}) {
        if (expired(lamp)) {
            // Clearing lit lets the next SetSendLamp or SetReceiveLamp post again.
            at(lamp).holdMs = 0;
            (lamp == LcdElement::SendLamp ? m_sendLit : m_receiveLit) = false;
            showElement(lamp, false);
        }
    }
    if (expired(LcdElement::HeldLampA)) {
        // Putting the lamp out through its setter clears the hold and hides the lamp.
        SetHeldLampA(0, 0);
    }
    if (expired(LcdElement::DataLamp)) {
        ShowDataLamp(0, 0);
    }
    if (expired(LcdElement::HeldLampB)) {
        SetHeldLampB(0, 0);
    }
    for (LcdElement meter : {LcdElement::LineMeter, LcdElement::FrameRateMeter}) {
        if (expired(meter)) {
            // An expired meter drops to slot 0 but stays shown.
            setMeter(meter, 0);
            at(meter).holdMs = 0;
        }
    }
    // Nothing left to put out: the timer stops until the next hold. A hold
    // taken by another thread meanwhile either is seen here or finds the timer
    // stopped and starts it itself.
    if (!anythingHeld()) {
        m_timerRunning = false;
        platform::KillTimer(m_target->hwnd(), kTimerId);
        if (anythingHeld()) armTimer();
    }
}

LRESULT CLcdPanel::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    // Only this panel's timer id is handled; any other message returns 0 untouched.
    if (msg == platform::WM_TIMER && wParam == kTimerId) {
        OnTimer();
    } else if (msg == kMsgSendLamp) {
        // wParam 1 lights the lamp and 0 puts it out; lighting also needs the lit flag to be still
        // set.
        showElement(LcdElement::SendLamp, wParam != 0 && m_sendLit);
    } else if (msg == kMsgReceiveLamp) {
        showElement(LcdElement::ReceiveLamp, wParam != 0 && m_receiveLit);
    }
    return 0;
}
