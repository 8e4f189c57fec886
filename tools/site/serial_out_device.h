#pragma once
// The stand-in site's serial-out device: what the site's PTZ receivers and
// other serial devices would be given. It takes the operator's serial-out
// commands (the angle-bracket token messages of the link's serial-out
// buckets), tells in a log line what each port was told and which bytes were
// written to it, and builds the device's answer (an acknowledgement in the
// same token form) where the command asks for one. Port 0 writes to a real
// serial line when one is opened; nothing is ever read from one.
//
// One thread (the site's). A message it cannot read is logged and answered
// with nothing; nothing throws.

#include "platform/serial_port.h"
#include "platform/types.h"

#include <map>
#include <string>
#include <vector>

namespace site {

struct SerialOutReply {
    std::string log;             // one line, empty when nothing is told
    std::vector<BYTE> answer;    // the device's answer, empty when none
};

class SerialOutDevice {
public:
    SerialOutReply Handle(const BYTE* message, DWORD length);
    // Port 0 writes to the serial line at `device` from now on; the log line
    // that tells whether it could be opened.
    std::string OpenLine(const std::string& device);

private:
    struct PortConfig {
        std::string direction = "<TXRX>";
        std::string baud = "<9600>";
        std::string dataBits = "<8>";
        std::string parity = "<NONE>";
        std::string stopBits = "<1>";
    };
    std::map<WORD, PortConfig> m_ports;
    platform::SerialPort m_line;  // port 0's line, when one is open
};

// "FF 01 00 04" for the bytes.
std::string hexBytes(const std::vector<BYTE>& bytes);

}  // namespace site
