#pragma once
// The window part of a control: a control is a COM object whose class also
// makes a widget for the host to place. The host asks the control for its
// window as a child of one of its own widgets and lays it out; the control
// keeps working through its dispatch interface and raises its events through
// its connection points as any object does.
//
// Ownership: the window belongs to the parent it was made under (Qt deletes it
// with the parent); the control forgets a window that is gone, and deletes the
// window it still has when the control itself goes.
//
// The layer links no widgets: a widget crosses this interface as a pointer
// only, and both sides use the one Qt of the process.
//
// Threads: the thread of the control (the user-interface thread).

#include "platform/com/com.h"

class QWidget;

// {C1D4C512-0406-4262-8E47-419A46624046}
inline constexpr IID IID_IControlWindow = {0xC1D4C512, 0x0406, 0x4262, {0x8E, 0x47, 0x41, 0x9A, 0x46, 0x62, 0x40, 0x46}};

struct IControlWindow : IUnknown {
    static constexpr IID iid = IID_IControlWindow;
    using Base = IUnknown;
    // Makes the control's window under `parent` (or moves the one it has
    // there) and hands it out in `window`. E_POINTER for a null out-pointer;
    // E_FAIL when no window can be made (no widget application runs).
    virtual HRESULT CreateControlWindow(QWidget* parent, QWidget** window) = 0;

protected:
    ~IControlWindow() = default;
};
