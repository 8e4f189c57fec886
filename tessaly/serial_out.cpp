/*
 * Implements the serial-out automation object. Each request method first passes ready(), then
 * fills one of three member records (m_port, m_write or m_read) from its arguments. It hands that
 * record's raw bytes to kitRequest through send(), and the result becomes the call's HRESULT.
 * GetActiveProtocol is the one method that reads an answer back, and it stores that answer in
 * m_port. OnNotification works in the other direction: it reads fixed offsets from a notification
 * payload and fires the matching event on m_events, the object's only connection point. The
 * records persist, so values left by one call travel with later requests that do not overwrite
 * them.
 */
#include "tessaly/serial_out.h"

#include "tessaly/framework.h"

#include <algorithm>

namespace tessaly {

namespace {

using platform::com::DispatchMember;
using platform::com::dispatchMethod;
using platform::com::Variant;

// Source name that fail() and send() attach to every error this object raises.
constexpr const char* kSource = "TessSerialOut";

// Wraps payload bytes as a BSTR variant for an event argument. The copy's size is the length
// passed in, which OnNotification clamps before calling.
Variant argData(const BYTE* bytes, std::size_t length) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(reinterpret_cast<const char*>(bytes), static_cast<UINT>(length));
    return v;
}

}  // namespace

// Drops every sink still advised on the event point before the object goes away.
CTessSerialOut::~CTessSerialOut() { m_events.unadviseAll(); }

// Maps each automation name to its dispatch id and to a thunk that calls the member. The ids 1 to
// 6 follow the order of ITessSerialOut. The table is a function-local static, built once, so the
// returned span points at storage that lasts for the program.
std::span<const DispatchMember<CTessSerialOut>> CTessSerialOut::dispatchMembers() {
    using S = CTessSerialOut;
    static const DispatchMember<S> table[] = {
        {"SetSerialOutConfig", 1, &dispatchMethod<&S::SetSerialOutConfig>},
        {"GetSerialOutConfig", 2, &dispatchMethod<&S::GetSerialOutConfig>},
        {"SerialOutDataWrite", 3, &dispatchMethod<&S::SerialOutDataWrite>},
        {"SerialOutDataRead", 4, &dispatchMethod<&S::SerialOutDataRead>},
        {"TermSerialOut", 5, &dispatchMethod<&S::TermSerialOut>},
        {"GetActiveProtocol", 6, &dispatchMethod<&S::GetActiveProtocol>},
    };
    return table;
}

// Turns a kit error code into a failing HRESULT that carries this interface's IID and the kSource
// name.
HRESULT CTessSerialOut::fail(LONG code) const { return kitError(code, IID_ITessSerialOut, kSource); }

// Gate for every request. A missing link, or a link without a framework, gives
// TESS_ERROR_FRAMEWORK. A framework that is not connected gives TESS_ERROR_MXMODE_NONE. A method
// may touch its record only after S_OK.
HRESULT CTessSerialOut::ready() const {
    CTessFramework* kit = m_link ? m_link->framework : nullptr;
    if (kit == nullptr) return fail(TESS_ERROR_FRAMEWORK);
    if (!kit->IsConnected()) return fail(TESS_ERROR_MXMODE_NONE);
    return S_OK;
}

// Sends sizeof(Record) bytes of the record as the request body under the given code, and kitAnswer
// turns kitRequest's code into the HRESULT. Because this is a template, each record type goes out
// at its own full size, including fields the calling method did not set.
template <class Record>
HRESULT CTessSerialOut::send(WORD code, const Record& record) {
    return kitAnswer(kitRequest(m_link, TESS_ERROR_FRAMEWORK, code, &record, sizeof record), IID_ITessSerialOut, kSource);
}

// The LONG arguments are cut to the record's 16-bit fields, so a style of 65538 is stored as 2.
// Only the baud rate keeps 32 bits, which rates such as 230400 need. Fields of m_port not set here
// keep their earlier values and are sent as well.
HRESULT CTessSerialOut::SetSerialOutConfig(SHORT wSerialPortID, LONG wStyle, LONG dwBaudRate, LONG wParityBit,
                                           LONG wDataBits, LONG wStopBits) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    m_port.port = static_cast<WORD>(wSerialPortID);
    m_port.style = static_cast<WORD>(wStyle);
    m_port.baudRate = static_cast<DWORD>(dwBaudRate);
    m_port.parity = static_cast<WORD>(wParityBit);
    m_port.dataBits = static_cast<WORD>(wDataBits);
    m_port.stopBits = static_cast<WORD>(wStopBits);
    return send(kReqSetSerialOutConfig, m_port);
}

// Sends the whole m_port with only the port number replaced. The configuration itself comes back
// later as an event, not through this call.
HRESULT CTessSerialOut::GetSerialOutConfig(SHORT wSerialPortID) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    m_port.port = static_cast<WORD>(wSerialPortID);
    return send(kReqGetSerialOutConfig, m_port);
}

HRESULT CTessSerialOut::SerialOutDataWrite(SHORT wSerialPortID, LONG wType, BSTR chCommand, SHORT nLength,
                                           SHORT wDataIndex, VARIANT_BOOL bAck) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // A length the record cannot hold, or a negative one, is refused before anything is sent.
    if (nLength < 0 || static_cast<std::size_t>(nLength) > kSerialDataRoom) {
        return fail(TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH);
    }
    m_write.port = static_cast<WORD>(wSerialPortID);
    m_write.commandType = static_cast<WORD>(wType);
    // The data fills its field (the recorder reads no further); longer data is cut.
    const std::string_view data = platform::com::bstrView(chCommand);
    const std::size_t n = std::min(data.size(), kSerialDataRoom);
    // Zeroing the field first means no bytes of an earlier, longer command remain after the new
    // one.
    std::fill(std::begin(m_write.data), std::end(m_write.data), '\0');
    std::copy_n(data.data(), n, m_write.data);
    // The length sent is the caller's nLength, not n. It is checked only against the field's room,
    // so for data "ABC" with nLength 2, all three bytes are copied and 2 is sent.
    m_write.length = static_cast<WORD>(nLength);
    m_write.dataIndex = static_cast<WORD>(wDataIndex);
    // Any nonzero VARIANT_BOOL counts as true, so VARIANT_TRUE (-1) becomes 1 in the record.
    m_write.ack = bAck != VARIANT_FALSE ? 1 : 0;
    return send(kReqSerialOutDataWrite, m_write);
}

HRESULT CTessSerialOut::SerialOutDataRead(SHORT wSerialPortID, LONG dwMaxLength, LONG dwMinLength,
                                          VARIANT_BOOL bWait, VARIANT_BOOL bRecurrence, VARIANT_BOOL bAck) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    // Only the sign of each length is checked here; both values are then sent as given.
    if (dwMaxLength < 0 || dwMinLength < 0) return fail(TESS_SERIALOUT_ERROR_INVALID_COMMAND_LENGTH);
    m_read.port = static_cast<WORD>(wSerialPortID);
    m_read.maxLength = static_cast<DWORD>(dwMaxLength);
    m_read.minLength = static_cast<DWORD>(dwMinLength);
    m_read.wait = bWait != VARIANT_FALSE ? 1 : 0;
    m_read.recurrence = bRecurrence != VARIANT_FALSE ? 1 : 0;
    m_read.ack = bAck != VARIANT_FALSE ? 1 : 0;
    return send(kReqSerialOutDataRead, m_read);
}

// Uses m_port the same way GetSerialOutConfig does: only the port number changes, and the outcome
// arrives later as an event.
HRESULT CTessSerialOut::TermSerialOut(SHORT wSerialPortID) {
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    m_port.port = static_cast<WORD>(wSerialPortID);
    return send(kReqTermSerialOut, m_port);
}

// This request waits for the recorder's answer. It sends no body and receives a PortRecord. On
// success the whole answer replaces m_port, so later GetSerialOutConfig and TermSerialOut requests
// carry its fields. *pProtocol is cleared before any failure can return, while *pType is written
// only on success.
HRESULT CTessSerialOut::GetActiveProtocol(LONG* pType, BSTR* pProtocol) {
    if (pType == nullptr || pProtocol == nullptr) return E_POINTER;
    *pProtocol = nullptr;
    if (HRESULT hr = ready(); FAILED(hr)) return hr;
    PortRecord answer{};
    const LONG code = kitRequest(m_link, TESS_ERROR_FRAMEWORK, kReqActiveProtocol, nullptr, 0, &answer, sizeof answer);
    // A nonzero code is a kit error code and goes out through fail() unchanged.
    if (code != 0) return fail(code);
    m_port = answer;
    *pType = m_port.commandType;
    const std::string protocol = getText(m_port.protocol);
    *pProtocol = SysAllocStringLen(protocol.data(), static_cast<UINT>(protocol.size()));
    return *pProtocol != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Decodes each notification by fixed byte offsets. word(at) reads the 16-bit value at byte offset
// at and wraps it as a short argument. Every case returns 0, and codes not listed fall to the
// default and fire nothing.
LRESULT CTessSerialOut::OnNotification(WORD code, const BYTE* payload) {
    auto word = [payload](std::size_t at) { return argShort(payloadWord(payload, at)); };
    switch (code) {
    case kTessSetSerialOutConfigAck:
        m_events.fire(DISPID_SetSerialOutConfigAck, std::array{word(0), word(2)});
        return 0;
    case kTessGetSerialOutConfigAck:
        // The text starts at byte 20 and may span 1000 bytes, so it ends at byte 1020, where the
        // last word is read. The dword at byte 8 is the one 32-bit field and is passed as a long.
        m_events.fire(DISPID_GetSerialOutConfigAck,
                      std::array{word(0), word(2), word(4), argLong(static_cast<LONG>(payloadDword(payload, 8))),
                                 word(12), word(14), word(16), word(18), argText(payloadText(payload, 20, 1000)),
                                 word(1020)});
        return 0;
    case kTessSerialOutDataWriteAck:
        // Passes the words at bytes 0, 2 and 6; the word at byte 4 is not passed on.
        m_events.fire(DISPID_SerialOutDataWriteAck, std::array{word(0), word(2), word(6)});
        return 0;
    case kTessSerialOutDataRead: {
        // The length word comes from the recorder: no more than the data's field.
        const std::size_t length = std::min<std::size_t>(payloadWord(payload, 1004), kSerialDataRoom);
        // The data starts at byte 4, and sinks receive the clamped length, not the raw word. For
        // example, a word of 12 gives 12 bytes from offset 4 and a length argument of 12. The word
        // at byte 1006, right after the length field, is passed last.
        m_events.fire(DISPID_SerialOutDataRead,
                      std::array{word(0), argData(payload + 4, length), argLong(static_cast<LONG>(length)), word(1006)});
        return 0;
    }
    case kTessTermSerialOutAck:
        m_events.fire(DISPID_TermSerialOutAck, std::array{word(0), word(1020)});
        return 0;
    case kTessSerialOutError:
        m_events.fire(DISPID_SerialOutError, std::array{word(0), word(2), word(4)});
        return 0;
    case kTessSerialOutDataReadAck:
        m_events.fire(DISPID_SerialOutDataReadAck, std::array{word(0), word(1020)});
        return 0;
    case kTessSetActiveProtocol:
        // The argument order differs from the payload order: the text at byte 20 comes first, then
        // the words at bytes 2 and 1020.
        m_events.fire(DISPID_SetActiveProtocol, std::array{argText(payloadText(payload, 20, 1000)), word(2), word(1020)});
        return 0;
    default:
        return 0;
    }
}

}  // namespace tessaly
