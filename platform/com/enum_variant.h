#pragma once
// IEnumVARIANT: the enumerator a collection hands out through _NewEnum
// (dispatch id DISPID_NEWENUM), and a ready enumerator over a list of values.
// An enumerator is used on its creator's thread, like the collection.

#include "platform/com/oleauto.h"

#include <vector>

inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr DISPID DISPID_NEWENUM = -4;

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid = IID_IEnumVARIANT;
    using Base = IUnknown;
    // Copies up to `count` values into `values` (each a copy the caller clears)
    // and moves on; S_FALSE when fewer than `count` were left. `fetched` may be
    // null.
    virtual HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) = 0;
    // Moves on by `count`; S_FALSE when fewer were left.
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // A second enumerator over the same values at the same place.
    virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};

namespace platform::com {

// An enumerator over the given values (interfaces keep their references until
// the last enumerator over them goes). *enumerator gets IUnknown, as
// _NewEnum hands it out.
HRESULT createVariantEnumerator(std::vector<Variant> values, IUnknown** enumerator);

}  // namespace platform::com
