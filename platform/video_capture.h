#pragma once
// Video capture: the capture drivers of the machine and a source of pictures
// from one of them.
//
// The drivers, by index: the machine's V4L2 capture devices in the order of
// their device nodes, then the synthetic source (a moving test pattern with a
// clock, platform/test_pattern.h), which is always there, so a machine
// without a camera still has one to show. No driver here has an overlay or a
// format, source or display dialog of its own.
//
// A CaptureSource belongs to one thread. Failures set the thread's last error
// and are reported by result; nothing throws.

#include "platform/test_pattern.h"
#include "platform/types.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct CaptureDriver {
    std::string name;     // its description
    std::string version;
    std::string device;   // the device node; empty for the synthetic source
};

// Driver `index`, or nullopt past the last one.
std::optional<CaptureDriver> captureDriver(unsigned index);

struct CaptureCapabilities {
    bool overlay = false;
    bool formatDialog = false;
    bool sourceDialog = false;
    bool displayDialog = false;
};

class CaptureSource {
public:
    // A source of the driver's pictures, or null when the device cannot be
    // opened or gives no picture of a form it takes (YUYV).
    static std::unique_ptr<CaptureSource> open(const CaptureDriver& driver);
    virtual ~CaptureSource() = default;

    virtual CaptureCapabilities capabilities() const = 0;
    // The newest picture; false while none has come yet.
    virtual bool grab(RgbPicture& picture) = 0;
};

}  // namespace platform
