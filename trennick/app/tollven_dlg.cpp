/*
 * Wraps the site book control and hosts it in a dialog, turning its DoConnect event into a posted
 * station-chosen message and its DoExit event into a cancel. CTollven creates or attaches the
 * control and advises a Sink that forwards the two events to TollvenEvents callbacks. CTollvenDlg
 * builds a fallback label and Close row, then OnInitDialog attaches or creates the control and
 * swaps its window in for the label. SetBuffers must be called before DoConnect can fill anything,
 * and flags set earlier are applied again once the control exists.
 */
#include "trennick/app/tollven_dlg.h"

#include "common/lumo_deb.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/station/station_messages.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <array>
#include <memory>

namespace trennick {

struct _DTollvenEvents : IDispatch {
    static constexpr IID iid = DIID__DTollvenEvents;
    using Base = IDispatch;

protected:
    // Protected so the interface is never deleted through this type; its lifetime goes by
    // reference counting.
    ~_DTollvenEvents() = default;
};

// The event sink the wrapper advises on the control.
class CTollven::Sink : public platform::com::ComObject<Sink, platform::com::DispatchImpl<Sink, _DTollvenEvents>> {
public:
    explicit Sink(TollvenEvents events) : m_events(std::move(events)) {}

    static std::span<const platform::com::DispatchMember<Sink>> dispatchMembers() {
        using platform::com::dispatchMethod;
        // Built once; each entry binds an event name and dispatch id to the member that handles
        // it.
        static const platform::com::DispatchMember<Sink> table[] = {
            {"DoConnect", kDispDoConnect, &dispatchMethod<&Sink::DoConnect>},
            {"DoExit", kDispDoExit, &dispatchMethod<&Sink::DoExit>},
        };
        return table;
    }
    // bstrNumber: the number the operator chose, by reference; may be empty.
    HRESULT DoConnect(BSTR* bstrNumber) {
        // A null pointer, a null string or a zero-length string all reach the callback as nullptr.
        const char* number = bstrNumber != nullptr && *bstrNumber != nullptr && SysStringLen(*bstrNumber) > 0
                                 ? *bstrNumber
                                 : nullptr;
        if (m_events.doConnect) m_events.doConnect(number);
        return S_OK;
    }
    HRESULT DoExit() {
        if (m_events.doExit) m_events.doExit();
        return S_OK;
    }

private:
    TollvenEvents m_events;
};

// The class id creates the control, and the event interface id is the one the sink is advised on.
CTollven::CTollven() : HostedControl(CLSID_Tollven, DIID__DTollvenEvents) {}

bool CTollven::Create(const TollvenEvents& events) {
    platform::com::ComPtr<IDispatch> control;
    // On failure the creation result is traced so the reason survives even though only false is
    // returned.
    if (!createControl(control)) {
        LUMO_TRACE(1, "CTollven::Create the site book control is not available (0x%08X)", unsigned(CreationResult()));
        return false;
    }
    return Attach(control.get(), events);
}

bool CTollven::Attach(IDispatch* control, const TollvenEvents& events) {
    if (!hostControl<Sink>(control, events)) return false;
    // A control without events still counts as hosted; DoConnect and DoExit simply never arrive.
    if (!EventsConnected()) LUMO_TRACE(3, "CTollven::Attach the control offers no events");
    return true;
}

bool CTollven::GetCurStation(TollvenStation& station, LONG* result) {
    // Without a control, station is left as it was and no call is made.
    if (!Exists()) return false;
    // Nine out-parameters; the texts the control returns are ours to free.
    std::array<BSTR, 7> texts{};
    LONG access = 0, automatic = 0;
    using platform::com::Variant;
    // The order must match the control's signature: texts 0-2, the two numbers, then texts 3-6, so
    // the sixth argument lands in texts[3] and becomes prefix.
    const Variant args[] = {
        Variant::ref(VT_BSTR, &texts[0]), Variant::ref(VT_BSTR, &texts[1]), Variant::ref(VT_BSTR, &texts[2]),
        Variant::ref(VT_I4, &access),     Variant::ref(VT_I4, &automatic),  Variant::ref(VT_BSTR, &texts[3]),
        Variant::ref(VT_BSTR, &texts[4]), Variant::ref(VT_BSTR, &texts[5]), Variant::ref(VT_BSTR, &texts[6]),
    };
    VARIANT answer{};
    const HRESULT hr = invoke(kDispGetCurStation, args, &answer);
    // Copies and frees one text even when invoke failed, so any text the control did set is
    // released and unset ones read as empty.
    auto take = [&](std::size_t i) {
        std::string text = texts[i] != nullptr ? std::string(texts[i], SysStringLen(texts[i])) : std::string();
        SysFreeString(texts[i]);
        texts[i] = nullptr;
        return text;
    };
    station.id = take(0);
    station.name = take(1);
    station.number = take(2);
    station.prefix = take(3);
    station.fixedIp = take(4);
    station.password = take(5);
    station.customerId = take(6);
    station.accessType = access;
    station.autoConnect = automatic;
    // result is written only when the answer is a 32-bit integer; otherwise the caller's value is
    // kept.
    if (result != nullptr && answer.vt == VT_I4) *result = answer.lVal;
    VariantClear(&answer);
    if (FAILED(hr)) LUMO_TRACE(3, "CTollven::GetCurStation failed (0x%08X)", unsigned(hr));
    return SUCCEEDED(hr);
}

bool CTollven::ShowStaionInfo(LONG flag) {
    const platform::com::Variant args[] = {platform::com::Variant::i4(flag)};
    return SUCCEEDED(invoke(kDispShowStaionInfo, args));
}

bool CTollven::ShowDialBtn(LONG flag) {
    const platform::com::Variant args[] = {platform::com::Variant::i4(flag)};
    return SUCCEEDED(invoke(kDispShowDialBtn, args));
}

// ---- CTollvenDlg ------------------------------------------------------------

CTollvenDlg::CTollvenDlg(QWidget* parent, platform::HWND notify) : QDialog(parent), m_notify(notify) {
    // The label holds the control's place until OnInitDialog either fills it with the
    // missing-control text or replaces it.
    LUMO_TRACE(5, "ENTER %s", "CTollvenDlg object careated");
    setObjectName(QStringLiteral("CTollvenDlg"));
    setWindowTitle(QStringLiteral("Site Book"));
    UiGiveHelp(this, help_topic::kSiteBook);
    auto* column = new QVBoxLayout(this);
    m_missing = UiSetControlId(new QLabel(this), kControlId);
    m_missing->setWordWrap(true);
    m_missing->setMinimumSize(360, 200);
    m_missing->setAlignment(Qt::AlignCenter);
    m_missing->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Stretch factor 1 gives the label all spare height, leaving the Close row at its natural
    // size.
    column->addWidget(m_missing, 1);
    m_closeRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_closeRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* close = UiSetControlId(new QPushButton(QStringLiteral("Close"), m_closeRow), IDCANCEL);
    // Keeps Enter from triggering Close just because it has focus.
    close->setAutoDefault(false);
    row->addWidget(close);
    column->addWidget(m_closeRow);
    QObject::connect(close, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    LUMO_TRACE(5, "LEAVE %s", "CTollvenDlg object careated");
}

CTollvenDlg::~CTollvenDlg() = default;

void CTollvenDlg::SetShowDialBtn(int flag) {
    // Stored as well as forwarded, because before OnInitDialog there is no control yet;
    // OnInitDialog applies the stored value.
    m_showDialBtn = flag;
    m_control.ShowDialBtn(flag);
}

void CTollvenDlg::SetShowStationInfo(int flag) {
    m_showStationInfo = flag;
    m_control.ShowStaionInfo(flag);
}

std::string CTollvenDlg::MissingText() const {
    // Empty whenever the control exists, even though the label keeps its widget.
    return m_control.Exists() ? std::string() : m_missing->text().toStdString();
}

void CTollvenDlg::OnInitDialog() {
    // Lets callers run OnInitDialog themselves before DoModal without creating or attaching the
    // control twice.
    if (m_initialised) return;
    m_initialised = true;
    LUMO_TRACE(5, "ENTER %s", "CTollvenDlg::OnInitDialog()");
    TollvenEvents events;
    events.doConnect = [this](const char* number) { OnDoConnect(number); };
    events.doExit = [this] { OnDoExit(); };
    // A control given through UseControl is preferred; only without one is a control created by
    // its class.
    const bool made = m_given ? m_control.Attach(m_given.get(), events) : m_control.Create(events);
    if (made) {
        m_missing->setText(QString());
        // The control's window takes the control's place; its own Close
        // button ends the dialog through DoExit.
        if (QWidget* window = m_control.CreateControlWindow(this)) {
            UiSetControlId(window, kControlId);
            m_missing->setObjectName(QString());
            delete layout()->replaceWidget(m_missing, window);  // the old place is ours to free
            m_missing->hide();
            m_closeRow->hide();
            window->setMinimumSize(480, 320);
        }
        // Applies the flags that any setter stored before the control existed.
        m_control.ShowStaionInfo(m_showStationInfo);
        m_control.ShowDialBtn(m_showDialBtn);
    } else {
        // Without the control (not installed) the dialog says so where the
        // control would be.
        m_missing->setText(QStringLiteral("The site book is not installed: no station can be chosen here. "
                                          "A station can be called from the address book or by its number."));
    }
    LUMO_TRACE(5, "LEAVE %s", "CTollvenDlg::OnInitDialog()");
}

int CTollvenDlg::DoModal() {
    OnInitDialog();
    // Initialisation has already run, so the control exists even though the dialog never opens.
    if (UiUnattended()) {
        LUMO_TRACE(3, "CTollvenDlg: nobody can choose a station; the site book stays closed");
        return IDCANCEL;
    }
    // Any other exec result, such as IDCANCEL or a closed window, maps to IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

void CTollvenDlg::OnDoConnect(const char* number) {
    // SetBuffers must have been called; otherwise the event is dropped and the dialog stays open.
    if (m_name == nullptr || m_number == nullptr) {
        LUMO_TRACE(1, "[E] Null pointers for station's name/number");
        return;
    }
    TollvenStation station;
    // The result is not checked; on failure the station's texts stay empty, so the name may be
    // empty.
    m_control.GetCurStation(station);
    *m_name = station.name;
    *m_number = number != nullptr ? std::string(number) : station.number;
    auto chosen = std::make_unique<SiteBookStation>();
    chosen->name = *m_name;
    chosen->number = *m_number;
    // Ownership of the station goes with the message; with no notify window nothing is posted, but
    // the dialog still ends with IDOK.
    if (m_notify != 0) platform::PostMessageOwned(m_notify, kMsgSiteBookConnect, 0, std::move(chosen));
    done(IDOK);
}

void CTollvenDlg::OnDoExit() { done(IDCANCEL); }

void CTollvenDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog that reaches past the screen is centred, its size kept.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QRect frame = frameGeometry();
        // For example, on a 1920-pixel-wide screen a frame whose right edge is at 2000 is centred;
        // a frame wholly inside is left where it is.
        if (frame.right() > area.right() || frame.bottom() > area.bottom()) UiCentreOnDesktop(this);
    }
}

}  // namespace trennick
