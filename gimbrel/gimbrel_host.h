#pragma once
// CGimbrelHost: what a window that hosts the PTZ joystick control holds: the
// control made by its class, its window placed under one of the host's
// widgets, and its methods as dispatch calls answering the control's long
// results (-1 while no control is hosted).
//
// Threads: the thread that made it (the user-interface thread).

#include "gimbrel/gimbrel_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/hosted_control.h"

#include <string>

class CGimbrelHost : public platform::com::HostedControl {
public:
    CGimbrelHost() : HostedControl(CLSID_Gimbrel, DIID__DGimbrelEvents) {}

    // Makes the control; false when it is not installed.
    bool Create() {
        platform::com::ComPtr<IDispatch> control;
        return createControl(control) && hostControl<Sink>(control.get());
    }

    LONG SetCamera(SHORT camera, const std::string& name) {
        platform::com::Bstr text(name);
        BSTR value = text.get();
        return call(DISPID_Gimbrel_SetCamera, {Variant::i2(camera), Variant::ref(VT_BSTR, &value)});
    }
    void SetDragCursor(SHORT active) { call(DISPID_Gimbrel_SetDragCursor, {Variant::i2(active)}); }
    LONG LinkReceiverID(const std::string& id) {
        platform::com::Bstr text(id);
        BSTR value = text.get();
        return call(DISPID_Gimbrel_LinkReceiverID, {Variant::ref(VT_BSTR, &value)});
    }

private:
    using Variant = platform::com::Variant;

    LONG call(DISPID id, std::initializer_list<Variant> args) {
        const std::vector<Variant> list(args);
        Variant answer;
        if (FAILED(invoke(id, list, &answer)) || answer.vt != VT_I4) return -1;
        return answer.lVal;
    }

    struct _DGimbrelEvents : IDispatch {
        static constexpr IID iid = DIID__DGimbrelEvents;
        using Base = IDispatch;

    protected:
        ~_DGimbrelEvents() = default;
    };
    // The control raises no events; the sink is there to be advised.
    class Sink : public platform::com::ComObject<Sink, platform::com::DispatchImpl<Sink, _DGimbrelEvents>> {
    public:
        static std::span<const platform::com::DispatchMember<Sink>> dispatchMembers() { return {}; }
    };
};
