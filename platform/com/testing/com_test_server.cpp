// A small in-process server for the layer's own tests: one class with a dual
// interface, an event, and an error object.

#include "platform/com/testing/com_test_server.h"

#include "platform/com/com_server.h"
#include "platform/com/dispatch.h"
#include "platform/com/enum_variant.h"
#include "platform/com/error_info.h"

#include <array>
#include <string>

namespace {

// Counts the CVlmTestThing objects now alive. The constructor and destructor adjust it, and
// LiveObjects reads it, so tests can see whether objects were freed.
std::atomic<long> g_live{0};

// Exposes IVlmTestThing through a dispatch table and acts as a connection-point container with a
// single event point.
class CVlmTestThing
    : public platform::com::ComObject<CVlmTestThing, platform::com::DispatchImpl<CVlmTestThing, IVlmTestThing>,
                                      platform::com::ConnectionPointContainerImpl<CVlmTestThing>> {
public:
    CVlmTestThing() { ++g_live; }
    ~CVlmTestThing() override {
        // Sinks are unadvised before the count drops, so the point holds no sink references once
        // the object is counted as gone.
        m_events.unadviseAll();
        --g_live;
    }

    static std::span<const platform::com::DispatchMember<CVlmTestThing>> dispatchMembers() {
        using platform::com::dispatchMethod;
        // Static, so the table is built once and shared by every object. Each entry ties a name
        // and a dispatch id from the header to its method through dispatchMethod.
        static const platform::com::DispatchMember<CVlmTestThing> table[] = {
            {"Add", DISPID_Add, &dispatchMethod<&CVlmTestThing::Add>},
            {"Echo", DISPID_Echo, &dispatchMethod<&CVlmTestThing::Echo>},
            {"Fail", DISPID_Fail, &dispatchMethod<&CVlmTestThing::Fail>},
            {"FireTick", DISPID_FireTick, &dispatchMethod<&CVlmTestThing::FireTick>},
            {"LiveObjects", DISPID_LiveObjects, &dispatchMethod<&CVlmTestThing::LiveObjects>},
            {"Address", DISPID_Address, &dispatchMethod<&CVlmTestThing::Address>},
            {"Child", DISPID_Child, &dispatchMethod<&CVlmTestThing::Child>},
            {"Describe", DISPID_Describe, &dispatchMethod<&CVlmTestThing::Describe>},
            {"Items", DISPID_Items, &dispatchMethod<&CVlmTestThing::Items>},
        };
        return table;
    }
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Echo(BSTR text, BSTR* copy) override {
        if (!copy) return E_POINTER;
        *copy = SysAllocStringLen(text, SysStringLen(text));
        return S_OK;
    }
    HRESULT Fail() override {
        // The error object's GUID is IID_IVlmTestThing, which lets a caller tell which interface
        // failed.
        return platform::com::reportError(E_FAIL, IID_IVlmTestThing, "VelmoorTest.Thing", "the thing refused",
                                          "THING.HLP", 4097);
    }
    HRESULT FireTick(LONG value) override {
        // The array holds the value and then its text, matching Tick(long value, BSTR text).
        // FireTick(5) sends 5 and "tick 5".
        const platform::com::Variant args[] = {platform::com::Variant::i4(value),
                                               platform::com::Variant::text("tick " + std::to_string(value))};
        m_events.fire(DISPID_Tick, std::span<const platform::com::Variant>(args));
        return S_OK;
    }
    HRESULT LiveObjects(LONG* count) override {
        if (!count) return E_POINTER;
        *count = LONG(g_live.load());
        return S_OK;
    }
    HRESULT Address(VlmRecord* target, LONG value) override {
        if (!target) return E_POINTER;
        // The record is written through the caller's own pointer; no copy is made.
        target->value = value;
        return S_OK;
    }

    HRESULT Child(IVlmTestThing** child) override {
        if (!child) return E_POINTER;
        // The child is a new, separate object with its own events, and it raises g_live by one.
        return CVlmTestThing::createInstance(IVlmTestThing::iid, reinterpret_cast<void**>(child));
    }
    HRESULT Describe(VARIANT value, BSTR* text) override {
        if (!text) return E_POINTER;
        platform::com::Variant asText;
        // For VT_I4 42 the result is "3:42". A type with no conversion to text, such as
        // VT_DISPATCH, gives "9:?". Describe still returns S_OK in that case.
        const HRESULT hr = VariantChangeType(&asText, &value, 0, VT_BSTR);
        const std::string described =
            std::to_string(value.vt) + ":" + (SUCCEEDED(hr) ? std::string(platform::com::bstrView(asText.bstrVal)) : "?");
        *text = SysAllocStringLen(described.data(), UINT(described.size()));
        return S_OK;
    }
    HRESULT Items(IUnknown** enumerator) override {
        std::vector<platform::com::Variant> values;
        // The values are VT_I4 1, 2 and 3. A null `enumerator` is rejected by
        // createVariantEnumerator with E_POINTER.
        for (LONG i = 1; i <= 3; ++i) values.push_back(platform::com::Variant::i4(i));
        return platform::com::createVariantEnumerator(std::move(values), enumerator);
    }

private:
    platform::com::ConnectionPoint m_events{*this, DIID_IVlmTestThingEvents};
    // m_points lists the connection points the container exposes, here only m_events. It is
    // declared after m_events, which it points to.
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

// The single registrable class, with its ProgID, version-independent ProgID and description.
// VELMOOR_COM_SERVER is given this table.
const platform::com::ServerClass kClasses[] = {
    platform::com::serverClass<CVlmTestThing>(CLSID_VlmTestThing, kVlmTestThingProgId, kVlmTestThingViProgId,
                                              "Velmoor test thing"),
};

}  // namespace

VELMOOR_COM_SERVER(kClasses)
