#pragma once
// The site's H.263 coder: the video encoder component at the site's settings
// (the picture's size and rate; 400 kbit/s for CIF, 160 kbit/s for QCIF), one
// picture in, its coded picture out. The stand-in site codes its camera with
// it, and the video benchmark codes the same stream to decode it alone.
//
// Threads: one at a time; COM must be initialised on it and the servers
// registered before open(). Failures: open() and code() say so, nothing else.

#include "platform/com/com_ptr.h"
#include "platform/types.h"
#include "platform/test_pattern.h"

#include <vector>

struct IZoEncoder;

namespace site {

class H263Coder {
public:
    H263Coder();
    ~H263Coder();
    H263Coder(const H263Coder&) = delete;
    H263Coder& operator=(const H263Coder&) = delete;

    // Creates and opens the component; false when it is missing or refuses.
    bool open(int width, int height, int frameRate);
    bool isOpen() const { return bool(m_encoder); }
    // A new picture size or rate (and the bit rate of that size).
    void setFormat(int width, int height, int frameRate);
    // The next picture is coded as an intra picture.
    void askKeyFrame();
    // The coded picture (the component's bytes after its header); empty on
    // failure.
    std::vector<BYTE> code(const platform::RgbPicture& picture);

private:
    platform::com::ComPtr<IZoEncoder> m_encoder;
};

}  // namespace site
