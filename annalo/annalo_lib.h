#pragma once
// AnnaloLib: the log viewer control's class and its dispatch interfaces,
// shared by the control and its hosts.

#include "platform/com/oleauto.h"

// {06457781-3C0B-4E50-B42B-5C1B21022C97}
inline constexpr CLSID CLSID_Annalo = {0x06457781, 0x3C0B, 0x4E50, {0xB4, 0x2B, 0x5C, 0x1B, 0x21, 0x02, 0x2C, 0x97}};
// {666DAD42-4D5F-451F-A669-A5D864B1BE2E}
inline constexpr IID DIID__DAnnalo = {0x666DAD42, 0x4D5F, 0x451F, {0xA6, 0x69, 0xA5, 0xD8, 0x64, 0xB1, 0xBE, 0x2E}};
// {BE8C8486-AA73-42CD-B53C-38D5C688A913}
inline constexpr IID DIID__DAnnaloEvents = {0xBE8C8486, 0xAA73, 0x42CD, {0xB5, 0x3C, 0x38, 0xD5, 0xC6, 0x88, 0xA9, 0x13}};

inline constexpr const char* kAnnaloProgId = "ANNALO.AnnaloCtrl.1";

// _DAnnalo: ReadLogFile(BSTR szLogPath) -> long (always 0): opens and shows that log.
inline constexpr DISPID DISPID_Annalo_ReadLogFile = 1;

// The control's dispatch interface: reached by dispatch id only.
struct _DAnnalo : IDispatch {
    static constexpr IID iid = DIID__DAnnalo;
    using Base = IDispatch;

protected:
    ~_DAnnalo() = default;
};
