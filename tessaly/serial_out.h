#pragma once
// TessSerialOut: the recorder's serial-out ports (PTZ receivers and keyboards
// at the site): configure, write, read and release a port. Each method sends
// its request and reports only whether the recorder took it; the port's real
// outcome arrives later as an event (notifications 17 to 24). The object keeps
// its three records between calls (fields a call does not set keep their last
// value). The framework hands it out through SerialOut.
//
// Thread: the framework's. Failures through the error object.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tessaly/kit_object.h"
#include "tessaly/kit_records.h"

#include <array>
#include <span>

namespace tessaly {

class CTessSerialOut
    : public platform::com::ComObject<CTessSerialOut, platform::com::DispatchImpl<CTessSerialOut, ITessSerialOut>,
                                      platform::com::ConnectionPointContainerImpl<CTessSerialOut>> {
public:
    // An object of no framework (created by its class id): every member fails.
    CTessSerialOut() : m_link(std::make_shared<KitLink>()) {}
    explicit CTessSerialOut(KitLinkPtr link) : m_link(std::move(link)) {}
    ~CTessSerialOut() override;

    static std::span<const platform::com::DispatchMember<CTessSerialOut>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT SetSerialOutConfig(SHORT wSerialPortID, LONG wStyle, LONG dwBaudRate, LONG wParityBit, LONG wDataBits,
                               LONG wStopBits) override;
    HRESULT GetSerialOutConfig(SHORT wSerialPortID) override;
    HRESULT SerialOutDataWrite(SHORT wSerialPortID, LONG wType, BSTR chCommand, SHORT nLength, SHORT wDataIndex,
                               VARIANT_BOOL bAck) override;
    HRESULT SerialOutDataRead(SHORT wSerialPortID, LONG dwMaxLength, LONG dwMinLength, VARIANT_BOOL bWait,
                              VARIANT_BOOL bRecurrence, VARIANT_BOOL bAck) override;
    HRESULT TermSerialOut(SHORT wSerialPortID) override;
    HRESULT GetActiveProtocol(LONG* pType, BSTR* pProtocol) override;

    // Notifications 17 to 24.
    LRESULT OnNotification(WORD code, const BYTE* payload);

private:
    HRESULT ready() const;
    template <class Record>
    HRESULT send(WORD code, const Record& record);
    HRESULT fail(LONG code) const;

    KitLinkPtr m_link;
    PortRecord m_port{};
    WriteRecord m_write{};
    ReadRecord m_read{};
    platform::com::ConnectionPoint m_events{*this, DIID__TessSerialOutEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};

}  // namespace tessaly
