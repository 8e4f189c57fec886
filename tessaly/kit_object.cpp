/*
 * Shared helpers for the kit's objects. They report kit errors through the error object and send
 * one request through the framework's channel, which returns a fallback code once the framework is
 * gone. They also read texts and numbers at fixed offsets of a payload, resolve a collection index
 * given as a name or a 1-based number, and wrap a collection's members in a variant enumerator.
 * The helpers keep no state of their own and work only from their arguments and the link.
 */
#include "tessaly/collection.h"
#include "tessaly/framework.h"
#include "tessaly/kit_object.h"
#include "tessaly/kit_records.h"

#include <cstring>
#include <vector>

namespace tessaly {

HRESULT kitError(LONG code, const IID& iid, const char* source) {
    // The kit keeps no texts for its codes.
    return platform::com::reportError(tessError(code), iid, source, "Unknown Error");
}

LONG kitRequest(const KitLinkPtr& link, LONG gone, WORD code, const void* payload, std::size_t bytes, void* answer,
                std::size_t answerBytes) {
    // The framework is read from the link on every call. A request made after the link was cut
    // returns `gone` without touching the channel, and a null link counts as a gone framework.
    CTessFramework* kit = link ? link->framework : nullptr;
    return kit != nullptr ? kit->Channel().Request(code, payload, bytes, answer, answerBytes) : gone;
}

std::string payloadText(const BYTE* payload, std::size_t at, std::size_t room) {
    const auto* text = reinterpret_cast<const char*>(payload + at);
    // strnlen stops at `room`, so a field with no terminator yields exactly `room` bytes: a
    // 260-byte name full of letters gives 260 characters.
    return std::string(text, strnlen(text, room));
}

WORD payloadWord(const BYTE* payload, std::size_t at) {
    WORD value = 0;
    // memcpy rather than a cast, so a word at an odd offset such as 2 or 261 is read without an
    // unaligned access.
    std::memcpy(&value, payload + at, sizeof value);
    return value;
}

DWORD payloadDword(const BYTE* payload, std::size_t at) {
    DWORD value = 0;
    std::memcpy(&value, payload + at, sizeof value);
    return value;
}

ItemIndex findItem(const VARIANT& index, LONG count, const std::function<std::string(LONG)>& nameOf,
                   LONG& position) {
    // A by-reference variant is unwrapped one level before its type is examined.
    const VARIANT& value = (index.vt == (VT_VARIANT | VT_BYREF) && index.pvarVal) ? *index.pvarVal : index;
    if (value.vt == VT_BSTR || value.vt == (VT_BSTR | VT_BYREF)) {
        const BSTR text = value.vt == VT_BSTR ? value.bstrVal : (value.pbstrVal ? *value.pbstrVal : nullptr);
        const std::string wanted(platform::com::bstrView(text));
        // Names match exactly and the first match wins, so with duplicate names the lowest
        // position is found. An unknown name counts as out of range, not as a type mismatch.
        for (LONG i = 0; i < count; ++i) {
            if (nameOf(i) == wanted) {
                position = i;
                return ItemIndex::Found;
            }
        }
        return ItemIndex::OutOfRange;
    }
    platform::com::Variant number;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL || value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN ||
        FAILED(VariantChangeType(&number, &value, 0, VT_I4))) {
        return ItemIndex::TypeMismatch;
    }
    // Numbers are 1-based. With count 3, index 1 gives position 0 and index 3 gives position 2,
    // while 0 or 4 is out of range. With count 0, every number is out of range.
    if (number.lVal < 1 || number.lVal > count) {
        return ItemIndex::OutOfRange;
    }
    position = number.lVal - 1;
    return ItemIndex::Found;
}

HRESULT itemIndexError(ItemIndex error, const char* prefix, const IID& iid, const char* source) {
    const bool mismatch = error == ItemIndex::TypeMismatch;
    // With prefix "Item" the description reads "Item: Subscript out of range". Any error other
    // than TypeMismatch is reported as out of range.
    const std::string text = std::string(prefix) + (mismatch ? ": Type mismatch" : ": Subscript out of range");
    return platform::com::reportError(mismatch ? kTypeMismatch : kSubscriptOutOfRange, iid, source, text.c_str(),
                                      kHelpFile, mismatch ? kTypeMismatchTopic : kOutOfRangeTopic);
}

HRESULT enumerateMembers(LONG count, const std::function<IDispatch*(LONG)>& member, IUnknown** enumerator) {
    std::vector<platform::com::Variant> members;
    for (LONG i = 0; i < count; ++i) {
        platform::com::Variant v;
        v.vt = VT_DISPATCH;
        v.pdispVal = member(i);  // the variant owns the reference
        // A null member becomes an empty slot, so the enumerator still holds count items.
        if (v.pdispVal == nullptr) v.vt = VT_EMPTY;
        members.push_back(std::move(v));
    }
    return platform::com::createVariantEnumerator(std::move(members), enumerator);
}

}  // namespace tessaly
