#pragma once
// The common part of the kit's collections (groups, cameras, relays, phones):
// Item's index, a 1-based number or a member's exact name, its errors through
// the error object, and _NewEnum's enumerator over the members.

#include "platform/com/enum_variant.h"
#include "platform/com/error_info.h"
#include "platform/com/oleauto.h"

#include <functional>
#include <string>

namespace tessaly {

inline constexpr HRESULT kTypeMismatch = hresult(0x800A000D);
inline constexpr HRESULT kSubscriptOutOfRange = hresult(0x800A0009);
inline constexpr const char kHelpFile[] = "TESSALY.HLP";
inline constexpr DWORD kTypeMismatchTopic = 4096;
inline constexpr DWORD kOutOfRangeTopic = 4097;

enum class ItemIndex { Found, TypeMismatch, OutOfRange };

// Finds the member an index names among `count`: a number 1..count, or the
// first member whose name (nameOf, 0-based) equals a text. `position` is
// 0-based.
ItemIndex findItem(const VARIANT& index, LONG count, const std::function<std::string(LONG)>& nameOf,
                   LONG& position);

// "<prefix>: Type mismatch" or "<prefix>: Subscript out of range" through the
// error object, with the kit's help file and topic.
HRESULT itemIndexError(ItemIndex error, const char* prefix, const IID& iid, const char* source);

// An enumerator over `count` members (member hands out a reference of each).
HRESULT enumerateMembers(LONG count, const std::function<IDispatch*(LONG)>& member, IUnknown** enumerator);

}  // namespace tessaly
