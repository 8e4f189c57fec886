#pragma once
// CAnnaloHost: what a program that hosts the log viewer control holds: the
// control made by its class, its window placed under one of the host's
// widgets, and its one method as a dispatch call. The control raises no
// events, so no sink is connected.
//
// Threads: the thread that made it (the user-interface thread).

#include "annalo/annalo_lib.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/hosted_control.h"

#include <string>

class CAnnaloHost : public platform::com::HostedControl {
public:
    CAnnaloHost() : HostedControl(CLSID_Annalo, DIID__DAnnaloEvents) {}

    // Makes the control; false when it is not installed (CreationResult says why).
    bool Create() {
        platform::com::ComPtr<IDispatch> control;
        return createControl(control) && hostControl<NoEvents>(control.get());
    }
    // Opens and shows that log; false when no control is hosted.
    bool ReadLogFile(const std::string& path) {
        const platform::com::Variant args[] = {platform::com::Variant::text(path)};
        platform::com::Variant answer;
        return SUCCEEDED(invoke(DISPID_Annalo_ReadLogFile, args, &answer));
    }

private:
    // The control's event interface declares no events: a sink that answers none.
    struct _DAnnaloEvents : IDispatch {
        static constexpr IID iid = DIID__DAnnaloEvents;
        using Base = IDispatch;

    protected:
        ~_DAnnaloEvents() = default;
    };
    class NoEvents
        : public platform::com::ComObject<NoEvents, platform::com::DispatchImpl<NoEvents, _DAnnaloEvents>> {
    public:
        static std::span<const platform::com::DispatchMember<NoEvents>> dispatchMembers() { return {}; }
    };
};
