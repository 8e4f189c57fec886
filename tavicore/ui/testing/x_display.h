#pragma once
// Test support for what a user sees on a real X server: a virtual display of
// the test's own (Xvfb, no window manager, no compositor) and a grab of its
// whole screen by xwd, the grab that composes the screen window by window.
//
//   std::string why;
//   std::unique_ptr<uitest::XDisplay> display = uitest::XDisplay::start(why);
//   if (!display) GTEST_SKIP() << why;
//   ... a child process with DISPLAY=display->name() and QT_QPA_PLATFORM=xcb ...
//   QImage screen = uitest::readXwd(path, why);
//
// Failures are told by an empty result and a reason; nothing throws.

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace uitest {

// Waits, pumping nothing (what it waits for is another process: the X server,
// a window manager, a program), until `done` or the guard's end.
template <typename F>
bool waitFor(F done, std::chrono::seconds guard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The path of a program on PATH; empty when there is none.
inline std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/" + program;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// An Xvfb server on a display number it picks itself (-displayfd), ended with
// the object; `options` are more of the server's own (e.g. "-maxclients", "64").
class XDisplay {
public:
    static std::unique_ptr<XDisplay> start(std::string& why, int width = 1024, int height = 768,
                                           const std::vector<std::string>& options = {}) {
        const std::string xvfb = findOnPath("Xvfb");
        if (xvfb.empty()) {
            why = "no X server to show the windows on (Xvfb is not installed)";
            return nullptr;
        }
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            why = "no pipe for the X server's display number";
            return nullptr;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd = std::to_string(pipeFds[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
            words.insert(words.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(xvfb.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (pid < 0) {
            ::close(pipeFds[0]);
            why = "the X server could not be started";
            return nullptr;
        }
        std::unique_ptr<XDisplay> display(new XDisplay(pid));
        std::string number;
        pollfd ready{pipeFds[0], POLLIN, 0};
        while (::poll(&ready, 1, 20000) > 0) {
            char c = 0;
            if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(pipeFds[0]);
        if (number.empty()) {
            why = "the X server did not say its display within 20 s";
            return nullptr;
        }
        display->m_name = ":" + number;
        return display;
    }

    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    const std::string& name() const { return m_name; }

private:
    explicit XDisplay(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
    std::string m_name;
};

// A program of the test's own on an X display (a window manager, a tool that
// drives the pointer), its output dropped; ended (TERM) and reaped with the
// object, or waited for. Empty when it could not be started.
class XProgram {
public:
    static std::unique_ptr<XProgram> start(const std::string& display, const std::vector<std::string>& command) {
        if (command.empty()) return nullptr;
        const std::string path = findOnPath(command[0]);
        if (path.empty()) return nullptr;
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        if (pid < 0) return nullptr;
        return std::unique_ptr<XProgram>(new XProgram(pid));
    }
    XProgram(const XProgram&) = delete;
    XProgram& operator=(const XProgram&) = delete;
    ~XProgram() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // The exit code once it ended by itself within `guard`; -1 otherwise.
    int wait(std::chrono::seconds guard) {
        const auto until = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    explicit XProgram(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

// Sets environment variables for the scope of the object (a child process
// started meanwhile inherits them: the display, the X11 platform).
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // A child's environment for a program on `display`: the X11 platform, and
    // no desktop session the accessibility bridge would wait for.
    static std::vector<std::pair<std::string, std::string>> onDisplay(const std::string& display) {
        return {{"DISPLAY", display},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The picture of an XWD file (what "xwd -root -out FILE" writes) of a
// TrueColor screen; a null image, with the reason, when it cannot be read.
inline QImage readXwd(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](std::size_t index) -> std::uint32_t {
        const std::size_t at = index * 4;
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
               std::uint32_t(bytes[at + 3]);
    };
    if (bytes.size() < 100) {
        why = "the grab " + path + " holds " + std::to_string(bytes.size()) + " bytes, less than its header";
        return {};
    }
    const std::uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t colours = field(19);
    const std::uint64_t pixelsAt = std::uint64_t(headerSize) + std::uint64_t(colours) * 12;
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 || width > 16384 ||
        height > 16384 || bytesPerLine < width * (bitsPerPixel / 8) ||
        pixelsAt + std::uint64_t(bytesPerLine) * height > bytes.size()) {
        why = "the grab " + path + " is not a whole 24- or 32-bit picture";
        return {};
    }
    auto scaled = [](std::uint32_t pixel, std::uint32_t mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        const std::uint32_t top = mask >> shift;
        return int(((pixel & mask) >> shift) * 255u / top);
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const std::uint32_t step = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = bytes.data() + pixelsAt + std::uint64_t(y) * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + std::uint64_t(x) * step;
            std::uint32_t pixel = 0;
            for (std::uint32_t b = 0; b < step; ++b) {
                // Byte order 1: most significant byte first.
                pixel |= std::uint32_t(p[b]) << (byteOrder == 1 ? 8 * (step - 1 - b) : 8 * b);
            }
            image.setPixel(int(x), int(y), qRgb(scaled(pixel, masks[0]), scaled(pixel, masks[1]), scaled(pixel, masks[2])));
        }
    }
    return image;
}

// The places of windows on the screen, one "x y w h" line each (an empty
// place for a null window): what a child on the display writes for its
// parent, which reads them back in the same order.
inline void writePlaces(const std::string& path, std::initializer_list<const QWidget*> windows) {
    std::ofstream out(path);
    for (const QWidget* window : windows) {
        const QRect r = window != nullptr ? window->frameGeometry() : QRect();
        out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    }
}

inline std::vector<QRect> readPlaces(const std::string& path) {
    std::ifstream in(path);
    std::vector<QRect> places;
    for (int x = 0, y = 0, w = 0, h = 0; in >> x >> y >> w >> h;) places.emplace_back(x, y, w, h);
    return places;
}

// Lets the window system show and paint what was just put up.
inline void settleOnScreen() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The window is shown and the window system has exposed it.
inline bool shownOnScreen(const QWidget* window) {
    return window != nullptr && window->isVisible() && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
}

// The share of light pixels (a window's face) and the count of dark ones
// (its texts) in a rectangle of the screen.
struct Ink {
    double light = 0;
    int dark = 0;
};

inline Ink inkOf(const QImage& screen, const QRect& area) {
    Ink ink;
    int lightPixels = 0, all = 0;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int grey = qGray(screen.pixel(x, y));
            lightPixels += grey > 200;
            ink.dark += grey < 90;
            ++all;
        }
    }
    ink.light = all > 0 ? double(lightPixels) / all : 0;
    return ink;
}

}  // namespace uitest
