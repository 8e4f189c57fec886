#pragma once
// CRemoteSetCtl: the wrapper of the remote settings editor control, the
// control that edits a site's settings page by page. It creates the control by
// its class, turns the control's six methods into dispatch calls and hands the
// control's events (Created, Destructed, Upload, DownLoad, Cancel) to the
// owner's callbacks.
//
// While the control cannot be created (it is not installed), Exists() is
// false and every method does nothing and returns false, so the owner can say
// that the editor is missing and go on without it.
//
// Threads: the thread that created it (the control is apartment-threaded).

#include "ferrant/ferrant_lib.h"
#include "platform/com/com.h"
#include "platform/com/hosted_control.h"
#include "platform/com/oleauto.h"

#include <functional>
#include <string>

namespace trennick {

// The editor control's class and its event interface (ferrant/ferrant_lib.h).
inline constexpr CLSID CLSID_RemoteSetCtl = CLSID_ZoRemoteSettingsCtl;
inline constexpr IID DIID__DRemoteSetCtlEvents = DIID__IZoRemoteSettingsCtlEvents;

// The control's events, by dispatch id.
struct RemoteSetCtlEvents {
    std::function<void()> created;     // 1
    std::function<void()> destructed;  // 2 (its bSuccess is not read)
    std::function<void()> upload;      // 3
    std::function<void()> download;    // 4
    std::function<void()> cancel;      // 5
};

class CRemoteSetCtl : public platform::com::HostedControl {
public:
    CRemoteSetCtl();

    // Creates the control and connects its events; false when it cannot be created.
    bool Create(const RemoteSetCtlEvents& events);
    // Uses a control the caller made (its events connected the same way).
    bool Attach(IDispatch* control, const RemoteSetCtlEvents& events);

    bool SetRSDB(IUnknown* store);                                                 // dispid 1
    bool Refresh();                                                                // 2
    bool UpdateData(LONG type, LONG value);                                        // 3
    // The control lists the message while its sheet shows (the owner knows
    // that by its events); false when the call did not reach it.
    bool UserMessage(LONG code, const std::string& text, LONG first, LONG second); // 4
    bool CreateUI();                                                               // 5
    bool DestroyUI();                                                              // 6

private:
    class Sink;
    bool call(DISPID id, std::initializer_list<platform::com::Variant> args);
};

}  // namespace trennick
