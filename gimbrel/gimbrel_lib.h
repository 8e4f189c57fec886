#pragma once
// GimbrelLib: the PTZ joystick control's class, dispatch interfaces and
// dispatch ids, and the place of its joystick ball on the pad, shared by the
// control and its hosts.

#include "platform/com/oleauto.h"

// {3E61A7C0-5D2B-4C19-9F70-6A1B2C3D4E01}
inline constexpr CLSID CLSID_Gimbrel = {0x3E61A7C0, 0x5D2B, 0x4C19, {0x9F, 0x70, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};
// {3E61A7C1-5D2B-4C19-9F70-6A1B2C3D4E01}
inline constexpr IID DIID__DGimbrel = {0x3E61A7C1, 0x5D2B, 0x4C19, {0x9F, 0x70, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};
// {3E61A7C2-5D2B-4C19-9F70-6A1B2C3D4E01}
inline constexpr IID DIID__DGimbrelEvents = {0x3E61A7C2, 0x5D2B, 0x4C19, {0x9F, 0x70, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};

inline constexpr const char kGimbrelProgId[] = "GIMBREL.GimbrelCtrl.1";

// Dispatch ids of _DGimbrel.
enum : DISPID {
    DISPID_Gimbrel_SetCamera = 1,     // long SetCamera(short nCamIdx, BSTR* szCamName)
    DISPID_Gimbrel_SetDragCursor = 2, // void SetDragCursor(short nActive)
    DISPID_Gimbrel_LinkReceiverID = 3 // long LinkReceiverID(BSTR* sID)
};

// The control's dispatch interface: reached by dispatch id only.
struct _DGimbrel : IDispatch {
    static constexpr IID iid = DIID__DGimbrel;
    using Base = IDispatch;

protected:
    ~_DGimbrel() = default;
};

// The engine's error for a camera its protocol cannot address; the pad's
// caption shows its text.
inline constexpr LONG kGimbrelCameraRefused = 9;

// The pad's layout: its size, and the joystick ball's square on it (the pad
// lies at the control window's origin).
inline constexpr int kGimbrelPadWidth = 217;
inline constexpr int kGimbrelPadHeight = 380;
inline constexpr int kGimbrelBallLeft = 44;
inline constexpr int kGimbrelBallTop = 120;
inline constexpr int kGimbrelBallSize = 120;
