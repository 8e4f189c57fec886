#pragma once
// IQtControl: how a control (an in-process server whose object has a window
// of its own, an "ActiveX control") hands its window to the window that hosts
// it. The host asks the control's object for IQtControl and places the widget
// it gets in its own layout; the widget belongs to the host's widget tree
// from then on (the parent given deletes it).
//
// Thread: the GUI thread, which owns every widget.

#include "platform/com/com.h"

class QWidget;

// {6D1E0A37-2C84-4F5B-9E63-0B7A4C1D8E25}
inline constexpr IID IID_IQtControl = {0x6D1E0A37, 0x2C84, 0x4F5B, {0x9E, 0x63, 0x0B, 0x7A, 0x4C, 0x1D, 0x8E, 0x25}};

struct IQtControl : IUnknown {
    static constexpr IID iid = IID_IQtControl;
    using Base = IUnknown;
    // Makes the control's window as a child of `parent` (once; a second call
    // hands out the same window with S_FALSE). *widget gets the window.
    virtual HRESULT CreateControlWidget(QWidget* parent, QWidget** widget) = 0;

protected:
    ~IQtControl() = default;
};
