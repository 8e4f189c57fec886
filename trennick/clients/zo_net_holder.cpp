/*
 * Holds one network stream server component for its lifetime: one constructor creates it, the
 * other takes a given one with an added reference, and each balances its own CoInitialize. Open,
 * then Connect, prepare the component to serve. IsConnected and ConnectedFor read its state.
 * ClientsRose and ClientsFell share the last seen client count in m_clients, so each change is
 * reported once. The destructor disconnects, frees the queue, closes and releases the component.
 */
#include "trennick/clients/zo_net_holder.h"

#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/com/oleauto.h"

namespace trennick {

ZoNetHolder::ZoNetHolder(const char* who) : m_who(who) {
    // A failed CoInitialize leaves the flag false, so the destructor never calls CoUninitialize
    // for an initialisation this holder did not make.
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
    if (FAILED(CoCreateInstance(CLSID_ZOTCPServer, nullptr, CLSCTX_INPROC_SERVER, IID_IZoNet, m_pIZoNet.putVoid()))) {
        LUMO_TRACE(1, "%s::%s() CoCreateInstance( CLSID_ZOTCPServer) Failed", who, who);
        // An empty holder makes every later operation answer false.
        m_pIZoNet.reset();
    }
}

ZoNetHolder::ZoNetHolder(const char* who, IZoNet* component)
    : m_who(who), m_pIZoNet(platform::com::ComPtr<IZoNet>::addRef(component)) {
    m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
}

ZoNetHolder::~ZoNetHolder() {
    if (m_pIZoNet) {
        // Teardown runs in the reverse order of Open and Connect: Disconnect first, then the
        // queue, then Close.
        m_pIZoNet->Disconnect();
        m_pIZoNet->FifoFree();
        m_pIZoNet->Close();
        m_pIZoNet.reset();
    }
    if (m_comInitialised) CoUninitialize();
}

bool ZoNetHolder::Open(DWORD fifoBytes, DWORD maxBitRate) {
    if (!m_pIZoNet) return false;
    if (FAILED(m_pIZoNet->Open(0))) {
        LUMO_TRACE(1, "%s::Open() m_pIZoNet->Open failed", m_who);
        return false;
    }
    if (FAILED(m_pIZoNet->FifoInit(static_cast<LONG>(fifoBytes)))) {
        LUMO_TRACE(1, "%s::Open() m_pIZoNet->FifoInit failed", m_who);
        return false;
    }
    // A refused rate limit does not make Open fail.
    if (FAILED(m_pIZoNet->SetMaxBitRate(static_cast<LONG>(maxBitRate)))) {
        LUMO_TRACE(1, "%s::Open() m_pIZoNet->SetMaxBitRate failed", m_who);
    }
    return true;
}

bool ZoNetHolder::Connect(const char* address) {
    if (!m_pIZoNet) return false;
    // A null address is sent as an empty string; the BSTR is freed whether or not Connect
    // succeeded.
    const char* text = address != nullptr ? address : "";
    BSTR bstr = SysAllocString(text);
    const HRESULT hr = m_pIZoNet->Connect(0, bstr);
    SysFreeString(bstr);
    if (FAILED(hr)) {
        LUMO_TRACE(1, "%s::Connect m_pIZoNet->Connect (%s) failed", m_who, text);
        return false;
    }
    return true;
}

WORD ZoNetHolder::LocalPort() const {
    LONG port = 0;
    // A port outside 1 to 65535 is read as not serving (0), so the cast to WORD never truncates.
    if (!m_pIZoNet || FAILED(m_pIZoNet->GetLocalPort(&port)) || port <= 0 || port > 65535) return 0;
    return static_cast<WORD>(port);
}

bool ZoNetHolder::IsConnected() {
    if (!m_pIZoNet) return false;
    LONG state = 0;
    if (FAILED(m_pIZoNet->GetState(&state))) {
        LUMO_TRACE(1, "%s::IsConnected() m_pIZoNet->GetState Failed", m_who);
        return false;
    }
    return state == ZONET_STATE_CONNECTED;
}

bool ZoNetHolder::ConnectedFor(const char* operation) {
    if (!m_pIZoNet) return false;
    if (!IsConnected()) {
        LUMO_TRACE(1, "%s::%s request but eState != ZONET_STATE_CONNECTED ", m_who, operation);
        return false;
    }
    return true;
}

LONG ZoNetHolder::clientCount() {
    LONG count = 0;
    // When the count cannot be read, the last seen count is returned, so neither direction reports
    // a change.
    if (!m_pIZoNet || FAILED(m_pIZoNet->GetClientCount(&count))) return m_clients;
    return count;
}

bool ZoNetHolder::ClientsRose() {
    const LONG count = clientCount();
    // Only a rise updates m_clients. For example, with 1 seen and 2 now, ClientsRose answers true
    // and stores 2; a second call answers false. A ClientsFell call in between would leave the 1
    // in place.
    if (count <= m_clients) return false;
    m_clients = count;
    return true;
}

bool ZoNetHolder::ClientsFell() {
    const LONG count = clientCount();
    if (count >= m_clients) return false;
    m_clients = count;
    return true;
}

}  // namespace trennick
