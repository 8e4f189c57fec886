#pragma once
// What the kit's objects share: the link from every object the framework
// created back to it, cut when the framework goes (an object whose framework
// is gone fails every member), the error object that a failing member leaves,
// and the values of event arguments.
//
// Objects are used on the framework's thread; nothing here is thread-safe.

#include "platform/com/error_info.h"
#include "platform/com/oleauto.h"
#include "tessaly/tessaly_lib.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace tessaly {

class CTessFramework;

// Held by every object the framework made; framework is null once it is gone.
struct KitLink {
    CTessFramework* framework = nullptr;
};
using KitLinkPtr = std::shared_ptr<KitLink>;

// One request of an object through its framework's channel (as
// CKitChannel::Request), or `gone` when the framework is gone: a member that
// makes several requests may find it so after the first, since a sink may let
// go of the framework while a request waits.
LONG kitRequest(const KitLinkPtr& link, LONG gone, WORD code, const void* payload = nullptr, std::size_t bytes = 0,
                void* answer = nullptr, std::size_t answerBytes = 0);

// Fails with a kit code through the error object: the source is the object's
// class name and the description the kit's text for the code, which the kit
// has for none of them ("Unknown Error"). Returns tessError(code).
HRESULT kitError(LONG code, const IID& iid, const char* source);

// The HRESULT of a recorder's answer, leaving the error object on failure.
inline HRESULT kitAnswer(LONG answer, const IID& iid, const char* source) {
    return answer == 0 ? S_OK : kitError(answer, iid, source);
}

// Event argument values.
inline platform::com::Variant argShort(LONG value) { return platform::com::Variant::i2(static_cast<SHORT>(value)); }
inline platform::com::Variant argLong(LONG value) { return platform::com::Variant::i4(value); }
inline platform::com::Variant argText(std::string_view text) { return platform::com::Variant::text(text); }
inline platform::com::Variant argBool(bool value) { return platform::com::Variant::boolean(value); }

inline VARIANT_BOOL variantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace tessaly
