#pragma once
// FerrantLib: the remote settings editor control's class, interface, event
// interface and dispatch ids, shared by the control and its host (the remote
// settings manager's wrapper).

#include "platform/com/oleauto.h"

// {6F3B2C1D-9E84-4A57-B0C2-5D7E8F9A1B3C}
inline constexpr CLSID CLSID_ZoRemoteSettingsCtl = {
    0x6F3B2C1D, 0x9E84, 0x4A57, {0xB0, 0xC2, 0x5D, 0x7E, 0x8F, 0x9A, 0x1B, 0x3C}};
// {5910C462-B709-40E8-83F7-09D8AF48933C}
inline constexpr IID IID_IZoRemoteSettingsCtl = {
    0x5910C462, 0xB709, 0x40E8, {0x83, 0xF7, 0x09, 0xD8, 0xAF, 0x48, 0x93, 0x3C}};
// {A1C5E7F9-2B4D-4E6F-8A0C-1E3F5A7B9C2D}
inline constexpr IID DIID__IZoRemoteSettingsCtlEvents = {
    0xA1C5E7F9, 0x2B4D, 0x4E6F, {0x8A, 0x0C, 0x1E, 0x3F, 0x5A, 0x7B, 0x9C, 0x2D}};

inline constexpr const char* kFerrantProgId = "Ferrant.ZoRemoteSettingsCtl.1";

// Dispatch ids of IZoRemoteSettingsCtl.
enum : DISPID {
    DISPID_Ferrant_SetRSDB = 1,
    DISPID_Ferrant_Refresh = 2,
    DISPID_Ferrant_UpdateData = 3,
    DISPID_Ferrant_UserMessage = 4,
    DISPID_Ferrant_CreateUI = 5,
    DISPID_Ferrant_DestroyUI = 6,
};
// Dispatch ids of _IZoRemoteSettingsCtlEvents: Created, Destructed(long
// bSuccess), Upload, DownLoad, Cancel.
enum : DISPID {
    DISPID_Ferrant_Created = 1,
    DISPID_Ferrant_Destructed = 2,
    DISPID_Ferrant_Upload = 3,
    DISPID_Ferrant_DownLoad = 4,
    DISPID_Ferrant_Cancel = 5,
};

// The remote settings editor control. Each method answers its result as a
// long (0 unless said otherwise).
struct IZoRemoteSettingsCtl : IDispatch {
    static constexpr IID iid = IID_IZoRemoteSettingsCtl;
    using Base = IDispatch;
    // 0 when the object gave a store (IRemSetDB), 1 when it has none.
    virtual HRESULT SetRSDB(IUnknown* pDBUnknown, LONG* result) = 0;
    virtual HRESULT Refresh(LONG* result) = 0;
    virtual HRESULT UpdateData(LONG dataType, LONG dataVal, LONG* result) = 0;
    // 1 when nothing was shown (the sheet is closed, or the type is not 0 to 104).
    virtual HRESULT UserMessage(LONG MsgType, BSTR bstrMsg, LONG nMsgData1, LONG nMsgData2, LONG* result) = 0;
    virtual HRESULT CreateUI(LONG* result) = 0;
    virtual HRESULT DestroyUI(LONG* result) = 0;

protected:
    ~IZoRemoteSettingsCtl() = default;
};
