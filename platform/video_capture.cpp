/*
 * Lists the machine's capture devices and opens a picture source on one of them. v4l2Devices
 * probes the numbered video nodes and keeps those that can both capture video and stream;
 * captureDriver adds the synthetic source after them. CaptureSource::open makes a SyntheticSource
 * for a driver with no device node, and otherwise a V4l2Source. Its start sets a 320×240 YUYV
 * format, maps and queues the buffers, and turns streaming on. grab then drains the ready buffers
 * without blocking and converts the newest one to BGR, keeping it so that a later grab with
 * nothing new returns it again.
 */
#include "platform/video_capture.h"

#include "platform/fd.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <linux/videodev2.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <vector>

namespace platform {
namespace {

constexpr char kSyntheticName[] = "Velmoor test pattern";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// This is a request only: the driver may grant another count, and every granted buffer is mapped.
constexpr unsigned kBuffers = 4;
// Probes /dev/video0 to /dev/video63; a missing node is skipped, so a gap does not end the scan.
constexpr int kMaxDeviceNodes = 64;

// Repeats the call while a signal interrupts it; any other failure is returned with errno set.
int ioctlRetry(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The capture devices now present, in the order of their nodes.
std::vector<CaptureDriver> v4l2Devices() {
    std::vector<CaptureDriver> devices;
    for (int n = 0; n < kMaxDeviceNodes; ++n) {
        const std::string node = "/dev/video" + std::to_string(n);
        Fd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        v4l2_capability caps{};
        if (ioctlRetry(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) continue;
        // When the driver reports capabilities per node, this node's own capabilities are used
        // rather than those of the whole device it belongs to.
        const unsigned own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if ((own & V4L2_CAP_VIDEO_CAPTURE) == 0 || (own & V4L2_CAP_STREAMING) == 0) continue;
        CaptureDriver driver;
        driver.name.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card),
                                                                             sizeof caps.card));
        // The version packs major, minor and patch into bytes 2, 1 and 0, so 0x050F03 gives
        // "5.15.3".
        driver.version = std::to_string((caps.version >> 16) & 0xFF) + "." + std::to_string((caps.version >> 8) & 0xFF) +
                         "." + std::to_string(caps.version & 0xFF);
        driver.device = node;
        devices.push_back(std::move(driver));
    }
    return devices;
}

class SyntheticSource final : public CaptureSource {
public:
    CaptureCapabilities capabilities() const override { return {}; }
    bool grab(RgbPicture& picture) override {
        // Each grab draws the next frame number with the current time and never fails.
        picture = drawTestPattern(kWidth, kHeight, m_frame++, std::time(nullptr));
        return true;
    }

private:
    unsigned m_frame = 0;
};

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// One V4L2 device streaming YUYV pictures through mapped buffers.
class V4l2Source final : public CaptureSource {
public:
    // Streaming is stopped before unmapping. Buffers mapped by a start that failed partway are
    // unmapped too, because each is recorded as soon as it is mapped.
    ~V4l2Source() override {
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ioctlRetry(m_fd.get(), VIDIOC_STREAMOFF, &type);
        }
        for (auto& buffer : m_buffers) ::munmap(buffer.start, buffer.length);
    }

    bool start(const std::string& node) {
        // O_NONBLOCK makes VIDIOC_DQBUF in grab return at once when no buffer is ready, instead of
        // waiting.
        m_fd.reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_fd.valid()) return fail(errno);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWidth;
        format.fmt.pix.height = kHeight;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (ioctlRetry(m_fd.get(), VIDIOC_S_FMT, &format) != 0) return fail(errno);
        // The driver may answer S_FMT with another format or size, so the fields are read back.
        // Only YUYV up to 4096 in each direction is kept.
        if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || format.fmt.pix.width == 0 ||
            format.fmt.pix.height == 0 || format.fmt.pix.width > 4096 || format.fmt.pix.height > 4096) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        m_width = static_cast<int>(format.fmt.pix.width);
        m_height = static_cast<int>(format.fmt.pix.height);
        // bytesperline may include padding at the end of each row. An answer smaller than two
        // bytes per pixel falls back to the packed width: 320 wide with bytesperline 0 gives a
        // stride of 640.
        m_stride = std::max<int>(static_cast<int>(format.fmt.pix.bytesperline), m_width * 2);
        v4l2_requestbuffers request{};
        request.count = kBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (ioctlRetry(m_fd.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return fail(errno);
        for (unsigned i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (ioctlRetry(m_fd.get(), VIDIOC_QUERYBUF, &buffer) != 0) return fail(errno);
            void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(), buffer.m.offset);
            if (start == MAP_FAILED) return fail(errno);
            m_buffers.push_back({start, buffer.length});
            if (ioctlRetry(m_fd.get(), VIDIOC_QBUF, &buffer) != 0) return fail(errno);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlRetry(m_fd.get(), VIDIOC_STREAMON, &type) != 0) return fail(errno);
        m_streaming = true;
        return true;
    }

    CaptureCapabilities capabilities() const override { return {}; }

    bool grab(RgbPicture& picture) override {
        // Takes every picture that is ready and keeps the newest.
        bool got = false;
        // Each buffer is requeued right after it is read, so the driver keeps every buffer. The
        // loop ends when DQBUF fails, normally because no buffer is ready.
        for (;;) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (ioctlRetry(m_fd.get(), VIDIOC_DQBUF, &buffer) != 0) break;
            // A buffer with an unknown index, or with fewer bytes than stride × height (640 × 240
            // = 153600 at the default size), is requeued unread.
            if (buffer.index < m_buffers.size() &&
                buffer.bytesused >= static_cast<unsigned>(m_stride) * static_cast<unsigned>(m_height)) {
                convert(static_cast<const std::uint8_t*>(m_buffers[buffer.index].start), m_last);
                got = true;
            }
            ioctlRetry(m_fd.get(), VIDIOC_QBUF, &buffer);
        }
        // Returns the newest picture converted, which may come from an earlier grab. Before the
        // first picture arrives, it sets ERROR_NOT_READY.
        if (got || m_last.width > 0) {
            picture = m_last;
            return true;
        }
        SetLastError(ERROR_NOT_READY);
        return false;
    }

private:
    struct Mapped {
        void* start;
        std::size_t length;
    };

    bool fail(int error) {
        setLastErrorFromErrno(error);
        return false;
    }

    // YUYV packs two pixels into four bytes: Y0 U Y1 V. Each pixel takes its own Y and the U and V
    // of its pair, which are found from the pair's even x.
    void convert(const std::uint8_t* yuyv, RgbPicture& out) const {
        out.width = m_width;
        out.height = m_height;
        out.bgr.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 3);
        for (int y = 0; y < m_height; ++y) {
            const std::uint8_t* row = yuyv + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_stride);
            for (int x = 0; x < m_width; ++x) {
                // Integer BT.601 conversion from limited range, scaled by 256 and rounded by the
                // added 128. For example, Y 235 with U = V = 128 gives luma 219, and
                // (298×219+128)>>8 = 255, which is white.
                const int luma = row[x * 2] - 16;
                const int u = row[(x & ~1) * 2 + 1] - 128;
                const int v = row[(x & ~1) * 2 + 3] - 128;
                std::uint8_t* pixel = out.pixel(x, y);
                // Written blue, green, red; clampByte keeps results outside 0..255 from wrapping.
                pixel[0] = clampByte((298 * luma + 516 * u + 128) >> 8);
                pixel[1] = clampByte((298 * luma - 100 * u - 208 * v + 128) >> 8);
                pixel[2] = clampByte((298 * luma + 409 * v + 128) >> 8);
            }
        }
    }

    Fd m_fd;
    std::vector<Mapped> m_buffers;
    bool m_streaming = false;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    RgbPicture m_last;
};

}  // namespace

std::optional<CaptureDriver> captureDriver(unsigned index) {
    std::vector<CaptureDriver> drivers = v4l2Devices();
    drivers.push_back({kSyntheticName, "1.0", ""});
    // Each call probes the device nodes again, so an index may name another device if devices come
    // or go between calls.
    if (index >= drivers.size()) return std::nullopt;
    return drivers[index];
}

std::unique_ptr<CaptureSource> CaptureSource::open(const CaptureDriver& driver) {
    if (driver.device.empty()) return std::make_unique<SyntheticSource>();
    auto source = std::make_unique<V4l2Source>();
    // A source whose start fails is destroyed here, releasing what start had set up; the thread's
    // last error tells why.
    if (!source->start(driver.device)) return nullptr;
    return source;
}

}  // namespace platform
