#pragma once
// TollvenLib: the site book control's class and its dispatch and event
// interfaces, shared by the control and the windows that host it.

#include "platform/com/oleauto.h"

// {3E9A41C7-5B2D-4F80-9C16-7A0B2D4E6F18}
inline constexpr CLSID CLSID_Tollven = {0x3E9A41C7, 0x5B2D, 0x4F80, {0x9C, 0x16, 0x7A, 0x0B, 0x2D, 0x4E, 0x6F, 0x18}};
// {183415FA-34E4-40E4-946E-1E6D4D91A645}
inline constexpr IID DIID__DTollven = {0x183415FA, 0x34E4, 0x40E4, {0x94, 0x6E, 0x1E, 0x6D, 0x4D, 0x91, 0xA6, 0x45}};
// {8C2F6D13-4A7E-4B95-A0D3-61E5F7092B4C}
inline constexpr IID DIID__DTollvenEvents = {0x8C2F6D13, 0x4A7E, 0x4B95, {0xA0, 0xD3, 0x61, 0xE5, 0xF7, 0x09, 0x2B, 0x4C}};

// _DTollven, by dispatch id:
//   SetDB(BSTR* bstrDBname) -> long: does nothing, 0;
//   GetCurStation(BSTR* id, BSTR* name, BSTR* number, long* accessType,
//                 long* autoConnect, BSTR* prefix, BSTR* fixedIp, BSTR* password,
//                 BSTR* customerId) -> long: the selected station (texts are new
//                 strings the caller frees), 0; -1 with none selected, nothing touched;
//   ShowStaionInfo(long show); ShowDialBtn(long show).
inline constexpr DISPID kDispSetDB = 1, kDispGetCurStation = 2, kDispShowStaionInfo = 3, kDispShowDialBtn = 4;
// _DTollvenEvents: DoConnect(BSTR* bstrNumber), the number to call; DoExit().
inline constexpr DISPID kDispDoConnect = 1, kDispDoExit = 2;
