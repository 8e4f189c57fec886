/*
 * Builds an IEnumVARIANT over a list of values. createVariantEnumerator moves the list into one
 * shared, const vector. Each enumerator keeps only its own cursor into that vector. Clone makes a
 * second enumerator over the same vector at the same cursor, so the values stay alive until the
 * last enumerator goes. Next hands out copies made with VariantCopy, while Skip and Reset only
 * move the cursor.
 */
#include "platform/com/enum_variant.h"

#include "platform/com/com_object.h"

#include <algorithm>
#include <memory>

namespace platform::com {

namespace {

// The values are shared by an enumerator and its clones; each keeps its place.
class VariantEnumerator : public ComObject<VariantEnumerator, IEnumVARIANT> {
public:
    VariantEnumerator(std::shared_ptr<const std::vector<Variant>> values, std::size_t at)
        : m_values(std::move(values)), m_at(at) {}

    HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) override {
        if (fetched) {
            *fetched = 0;
        }
        if (count > 0 && !values) {
            return E_POINTER;
        }
        // Several values at once need somewhere to say how many came.
        if (count > 1 && !fetched) {
            return E_INVALIDARG;
        }
        ULONG copied = 0;
        // Stops at `count` or at the end. With three values and the cursor at 2, Next(2) copies
        // one value, sets *fetched to 1 and returns S_FALSE.
        while (copied < count && m_at < m_values->size()) {
            VariantInit(&values[copied]);
            HRESULT hr = VariantCopy(&values[copied], &(*m_values)[m_at]);
            if (FAILED(hr)) {
                // A failed copy clears the copies already made, so on an error the caller owns no
                // values and *fetched stays 0.
                for (ULONG i = 0; i < copied; ++i) {
                    VariantClear(&values[i]);
                }
                return hr;
            }
            ++copied;
            ++m_at;
        }
        if (fetched) {
            *fetched = copied;
        }
        return copied == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The cursor never passes size(): Next stops at the end, Skip clamps, Reset zeroes, and
        // Clone copies the cursor. So this subtraction cannot wrap.
        const std::size_t left = m_values->size() - m_at;
        // With size 3 and the cursor at 1, Skip(5) moves the cursor to 3 and returns S_FALSE.
        m_at += std::min<std::size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** copy) override {
        return VariantEnumerator::createInstance(IEnumVARIANT::iid, reinterpret_cast<void**>(copy), m_values, m_at);
    }

private:
    std::shared_ptr<const std::vector<Variant>> m_values;
    std::size_t m_at;
};

}  // namespace

HRESULT createVariantEnumerator(std::vector<Variant> values, IUnknown** enumerator) {
    if (!enumerator) {
        return E_POINTER;
    }
    *enumerator = nullptr;
    // The const shared vector lets clones share the values without copying them.
    auto shared = std::make_shared<const std::vector<Variant>>(std::move(values));
    return VariantEnumerator::createInstance(IID_IUnknown, reinterpret_cast<void**>(enumerator), shared,
                                             std::size_t{0});
}

}  // namespace platform::com
