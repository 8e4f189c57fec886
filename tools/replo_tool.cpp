// velmoor-replo: the playback server's two engines by hand. "play" shows an
// event file in a window as the frame engine plays it; "export" has the
// frame engine export an event file as an uncompressed or Motion JPEG AVI
// file or one picture as a JPEG file; "stream" hosts the stream player in a
// window, playing the network video output of an operator's station. See
// --help.

#include "common/file_size_limit.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/oleauto.h"
#include "platform/folders.h"
#include "platform/unfinished_file.h"
#include "reelmak/replo_picture.h"
#include "replo/replo_lib.h"
#include "replo/replo_reasons.h"
#include "tavicore/ui/display_reachable.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

// Printed to stderr by usage(); each subcommand's parser falls back to it on an unknown option, a
// missing value or a number out of range.
constexpr const char* kUsage =
    "usage: velmoor-replo export EVENT.trg OUT [--format rgb|mjpeg|jpeg] [--frames N] [--at first|last|trigger]\n"
    "       velmoor-replo play EVENT.trg [--fps N] [--frames N] [--seconds N]\n"
    "       velmoor-replo stream HOST:PORT [--seconds N] [--pictures N] [--save PICTURE.bmp]\n"
    "play: a window shows the event as the frame engine plays it (at N frames a second, or at the rate\n"
    "  it was recorded) until it is closed, --frames frames were shown or --seconds passed; then the\n"
    "  engine stops. Exit code 0 when frames were shown.\n"
    "export: the frame engine writes the event as an AVI file from its first frame (rgb: uncompressed,\n"
    "  mjpeg: Motion JPEG; --frames N pictures, default the event's frame count), or the picture --at\n"
    "  names (default the first) as a JPEG file (jpeg). On a terminal, a line on stderr shows the export\n"
    "  going on. Exit code 0 when the file was written; a failure says why, with its code. From a damaged\n"
    "  event --at last writes the latest frame that could be read, says so and ends with 1. Ended by a\n"
    "  signal (a kill, a closed terminal, Ctrl+C), it leaves no part of the film behind. OUT is never the\n"
    "  event file itself, by whichever name (a link among them): such an export is refused.\n"
    "stream: a window plays the H.263 stream served at HOST:PORT (an operator's network video output)\n"
    "  until it is closed, --seconds have passed or --pictures pictures were shown (a station not serving\n"
    "  yet is tried again every second until the first picture); --save writes the last picture as a\n"
    "  BMP file. Exit code 0 when a picture was shown.\n";

// Accepts only a whole base-10 number inside [low, high] and writes out only on success: "12x"
// stops strtol at 'x', so *end is not '\0' and it fails; empty text leaves end at text; "0" with
// low 1 fails the range test.
bool takeNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    out = n;
    return true;
}

// "1 frame", "2 frames": a count with its noun.
std::string counted(long count, const char* one, const char* many) {
    // A count of zero takes the plural: counted(0, "frame", "frames") gives "0 frames".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Exit code 2 marks a malformed command line, apart from 1 for a failed run.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Returns 1 so a caller can write `return fail(...)`; the text after the prefix comes from
// ReploFailure with the failing HRESULT.
int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "velmoor-replo: %s\n", ReploFailure(what, hr).c_str());
    return 1;
}

// Why the export of `event` cannot make a file at `out`, when its place says
// so (the event's own file among the reasons); empty when it looks sound.
std::string placeFault(const std::string& out, const std::string& event) {
    namespace fs = std::filesystem;
    // Passing an error_code makes every filesystem query below non-throwing; on an error each
    // returns false, so a path that cannot be examined falls through to the next check.
    std::error_code ignored;
    const fs::path path(out);
    fs::path folder = path.parent_path();
    // A bare name such as "out.avi" has an empty parent, so "." makes the folder checks apply to
    // the working folder.
    if (folder.empty()) folder = ".";
    // equivalent compares the files themselves, so a relative path, a hard link or a symbolic link
    // to the event matches; it is false while OUT does not exist yet.
    if (fs::equivalent(path, event, ignored)) {
        return out + " is the event file itself, and an export never writes over its event";
    }
    if (fs::is_directory(path, ignored)) return out + " is a folder";
    if (!fs::exists(folder, ignored)) return "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folder, ignored)) return folder.string() + " is not a folder";
    // access tests write permission on the folder for the real user, not on OUT itself.
    if (::access(folder.c_str(), W_OK) != 0) return "the folder " + folder.string() + " cannot be written to";
    return {};
}

// A long export shows that it goes on: on a terminal, one line on stderr
// that counts the seconds until the engine is done, then is cleared.
class ExportProgress {
public:
    // m_frames of 0 means the progress line names no count (a JPEG export).
    ExportProgress(const std::string& out, long frames) : m_out(out), m_frames(frames) {}
    HRESULT run(const std::function<HRESULT()>& work) {
        // With stderr redirected, the work runs with no ticker thread, so no cursor control
        // sequences reach a file or pipe.
        if (::isatty(STDERR_FILENO) == 0) return work();
        // The engine works on this thread, its client's; a thread of its own
        // keeps the line, touching nothing but the terminal.
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        // The ticker captures lock, finished and done by reference; they stay alive because run
        // joins it before returning.
        std::thread ticker([&] {
            const auto started = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> held(lock);
            // The line appears at once with 0 s, then every 500 ms; the predicate form of wait_for
            // returns true once done is set, even if the notify came before the wait began, and
            // that ends the loop.
            do {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
                show(long(seconds.count()));
            } while (!finished.wait_for(held, std::chrono::milliseconds(500), [&] { return done; }));
            // Carriage return and erase-line leave the terminal clean for the result line printed
            // after run returns.
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        });
        // The export runs on the calling thread while the ticker only writes to stderr.
        const HRESULT hr = work();
        {
            // done is set under the lock so the ticker cannot test it and then start a wait that
            // misses the notify.
            const std::lock_guard<std::mutex> held(lock);
            done = true;
        }
        finished.notify_one();
        ticker.join();
        return hr;
    }

private:
    // "\r\033[K" returns to the line's start and erases it, so each tick overwrites the previous
    // count instead of adding a line.
    void show(long seconds) {
        if (m_frames > 0) {
            std::fprintf(stderr, "\r\033[Kvelmoor-replo: exporting %s to %s ... %ld s",
                         counted(m_frames, "frame", "frames").c_str(), m_out.c_str(), seconds);
        } else {
            std::fprintf(stderr, "\r\033[Kvelmoor-replo: exporting to %s ... %ld s", m_out.c_str(), seconds);
        }
        std::fflush(stderr);
    }
    std::string m_out;
    long m_frames;
};

// An engine of the playback server; null (and said) when it is not installed.
template <typename Interface>
ComPtr<Interface> createEngine(const CLSID& clsid) {
    // Only S_OK with a non-null pointer counts as created; any other result, success codes other
    // than S_OK among them, prints the same not-installed message and yields null.
    ComPtr<Interface> engine;
    if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Interface::iid, engine.putVoid()) != S_OK || !engine) {
        std::fprintf(stderr, "velmoor-replo: the playback server is not installed\n");
        return {};
    }
    return engine;
}

// The window an engine paints into: its picture over a status line.
struct PictureWindow {
    // The layout, picture and label are children of window, so Qt deletes them with it; the struct
    // keeps raw pointers only. Stretch 1 gives the picture all extra height above the status line.
    explicit PictureWindow(const std::string& title) {
        window.setWindowTitle(QString::fromStdString(title));
        auto* layout = new QVBoxLayout(&window);
        picture = new CReploPicture(1, &window);
        status = new QLabel(&window);
        layout->addWidget(picture, 1);
        layout->addWidget(status);
        window.resize(360, 340);
        window.show();
    }
    QWidget window;
    CReploPicture* picture = nullptr;
    QLabel* status = nullptr;
};

// The frame engine's FrameChanged, handed to a function.
class FrameSink : public platform::com::ComObject<FrameSink, platform::com::DispatchImpl<FrameSink, _IZoFrameEngEvents>> {
public:
    explicit FrameSink(std::function<void(LONG index)> changed) : m_changed(std::move(changed)) {}
    // The static table maps the FrameChanged DISPID to the member function; being static, the
    // returned span stays valid after the call.
    static std::span<const platform::com::DispatchMember<FrameSink>> dispatchMembers() {
        static const platform::com::DispatchMember<FrameSink> table[] = {
            {"FrameChanged", DISPID_ZoFrameEngEvents_FrameChanged,
             &platform::com::dispatchMethod<&FrameSink::FrameChanged>},
        };
        return table;
    }
    // Only the second argument, the frame index, is passed on; the other three are ignored.
    HRESULT FrameChanged(LONG, LONG index, LONG, LONG) {
        m_changed(index);
        return S_OK;
    }

private:
    std::function<void(LONG)> m_changed;
};

// The event in a window, played by the frame engine's thread until the
// window closes, --frames frames were shown or --seconds passed; then
// stopped, which shows the first frame again.
int playEvent(const std::vector<std::string>& args) {
    // args[0] is the event file; options follow in name/value pairs from index 1.
    if (args.empty()) return usage();
    // Zero means "not given": fps 0 selects the recorded rate, frames 0 and seconds 0 set no
    // limit.
    long fps = 0, frames = 0, seconds = 0;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        // An option name with no value after it is a usage error.
        if (i + 1 >= args.size()) return usage();
        const std::string& option = args[i];
        const char* value = args[i + 1].c_str();
        if (option == "--fps") {
            if (!takeNumber(value, 1, 1000, fps)) return usage();
        } else if (option == "--frames") {
            if (!takeNumber(value, 1, 9999999, frames)) return usage();
        } else if (option == "--seconds") {
            if (!takeNumber(value, 1, 86400, seconds)) return usage();
        } else {
            return usage();
        }
    }
    ComPtr<IZoFrameEng> engine = createEngine<IZoFrameEng>(CLSID_ZoTrg);
    if (!engine) return 1;
    PictureWindow view("Event " + args[0]);
    QWidget& window = view.window;
    CReploPicture* picture = view.picture;
    QLabel* status = view.status;
    // The engine paints into the picture widget through its Target handle.
    HRESULT hr = engine->Open(LONG(picture->Target()), Bstr(args[0]).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT);
    if (FAILED(hr)) return fail("the event file cannot be opened", hr);
    // Seeking to the first frame and displaying it puts a picture in the window before playing
    // starts.
    if (FAILED(hr = engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0))) {
        return fail("the first frame cannot be read", hr);
    }
    engine->Display();
    hr = fps > 0 ? engine->SetPlaySpeed(ZO_PLAYENG_PLAY_SPEED_MAN, LONG(fps))
                 : engine->SetPlaySpeed(ZO_PLAYENG_PLAY_SPEED_AUTO, 0);
    if (FAILED(hr)) return fail("the speed cannot be set", hr);
    // Read back after setting it, for the status line; GetPlaySpeed's result is not checked, so a
    // failure leaves 0.
    LONG rate = 0;
    engine->GetPlaySpeed(&rate);
    long shown = 0;
    LONG lastIndex = -1;
    // The callback captures shown, lastIndex, frames, rate, status and window by reference; all
    // outlive the sink connection, which is disconnected before they go.
    auto sink = ComPtr<FrameSink>::addRef(new FrameSink([&](LONG index) {
        // Frames the engine played while the window closed are not shown.
        if (frames > 0 && shown >= frames) return;
        ++shown;
        lastIndex = index;
        status->setText(QString("frame %1 at %2 a second")
                            .arg(index)
                            .arg(QString::fromStdString(counted(rate, "frame", "frames"))));
        // Closing the only window ends QApplication::exec below, as Qt quits when the last window
        // closes by default.
        if (frames > 0 && shown >= frames) window.close();
    }));
    platform::com::SinkConnection events;
    if (FAILED(hr = events.connect(engine.get(), DIID__IZoFrameEngEvents, sink.get()))) {
        return fail("the engine's events cannot be had", hr);
    }
    if (FAILED(hr = engine->Play())) return fail("the event cannot be played", hr);
    // A single-shot timer closes the window after --seconds; 86400 s is 86,400,000 ms, which still
    // fits the int it takes.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &window, &QWidget::close);
    if (seconds > 0) deadline.start(int(seconds * 1000));
    QApplication::exec();
    // The engine is paused and its events disconnected before Stop, so hr afterwards holds only
    // Stop's result, which with shown decides the exit code.
    engine->Pause();
    events.disconnect();
    hr = engine->Stop();
    LONG index = -1;
    // Read after Stop, this is the frame the engine stopped at, printed beside the last frame the
    // sink saw.
    engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, &index, nullptr);
    engine->Close();
    std::printf("velmoor-replo: %s shown, the last frame %ld; stopped at frame %ld\n",
                counted(shown, "frame", "frames").c_str(), long(lastIndex), long(index));
    return shown > 0 && SUCCEEDED(hr) ? 0 : 1;
}

int exportEvent(const std::vector<std::string>& args) {
    // args[0] is the event, args[1] the output; options start at index 2.
    if (args.size() < 2) return usage();
    const std::string& event = args[0];
    const std::string& out = args[1];
    // Defaults: Motion JPEG, frames -1 meaning "not given", and the first frame for a JPEG.
    LONG format = ZO_PLAYENG_EXP_AVI_MJPEG;
    long frames = -1;
    LONG at = ZO_PLAYENG_FRM_SEEK_FIRST;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--format") {
            if (value == "rgb") {
                format = ZO_PLAYENG_EXP_AVI_RGB;
            } else if (value == "mjpeg") {
                format = ZO_PLAYENG_EXP_AVI_MJPEG;
            } else if (value == "jpeg") {
                format = ZO_PLAYENG_EXP_IMG_JPEG;
            } else {
                return usage();
            }
        } else if (option == "--frames") {
            if (!takeNumber(value.c_str(), 1, 9999999, frames)) return usage();
        } else if (option == "--at") {
            if (value == "first") {
                at = ZO_PLAYENG_FRM_SEEK_FIRST;
            } else if (value == "last") {
                at = ZO_PLAYENG_FRM_SEEK_LAST;
            } else if (value == "trigger") {
                at = ZO_PLAYENG_FRM_SEEK_TRIGGER;
            } else {
                return usage();
            }
        } else {
            return usage();
        }
    }
    ComPtr<IZoFrameEng> engine = createEngine<IZoFrameEng>(CLSID_ZoTrg);
    if (!engine) return 1;
    // Window handle 0: an export paints nowhere.
    HRESULT hr = engine->Open(0, Bstr(event).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT);
    if (FAILED(hr)) return fail("the event file cannot be opened", hr);
    LONG count = 0, held = 0;
    // count is the frame count the event states and held the number it actually holds; they differ
    // in a damaged event.
    if (FAILED(hr = engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &count, &held))) {
        return fail("the event's header cannot be read", hr);
    }
    // Keeps the stated count before --frames may replace count, for the damaged-event message.
    const LONG counted = count;
    const bool damaged = held != counted;
    if (frames > 0) count = LONG(frames);
    // Only films are refused when there are no frames; a JPEG export goes on to its seek.
    if (count <= 0 && format != ZO_PLAYENG_EXP_IMG_JPEG) {
        std::fprintf(stderr, "velmoor-replo: the event holds no frames: nothing is exported\n");
        return 1;
    }
    // A JPEG file holds the current picture: the one asked for. An AVI file
    // starts at the event's first frame.
    if (format == ZO_PLAYENG_EXP_IMG_JPEG && FAILED(hr = engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, at, 0))) {
        return fail("the frame cannot be sought", hr);
    }
    const bool film = format != ZO_PLAYENG_EXP_IMG_JPEG;
    // The film ends after the event's latest frame, however many were asked for.
    const LONG written = held > 0 ? std::min(count, held) : count;
    ExportProgress progress(out, film ? long(written) : 0);
    // The full count, not written, is passed to Export; written only feeds the progress line.
    hr = progress.run([&] { return engine->Export(format, Bstr(out).get(), count); });
    // Closed before the result is interpreted, so every path below returns with the event closed.
    engine->Close();
    // A damaged event whose export stopped with ZO_PLAYENG_ERR_SNAPSHOT_HEADER is reported as a
    // partial film of held frames, ending with 1.
    if (damaged && ReploCode(hr) == ZO_PLAYENG_ERR_SNAPSHOT_HEADER) {
        std::fprintf(stderr, "velmoor-replo: the event file is damaged: %s holds the %ld frames before the damage (code %ld)\n",
                     out.c_str(), long(held), long(ReploCode(hr)));
        return 1;
    }
    const LONG code = ReploCode(hr);
    // For file open and write failures, placeFault looks at OUT's place for a more exact reason;
    // when it finds none, the generic message below reports the code.
    if (code == ZO_PLAYENG_ERR_AVI_OPEN || code == ZO_PLAYENG_ERR_AVI_WRITE || code == ZO_PLAYENG_ERR_JPEG_FILE) {
        if (const std::string fault = placeFault(out, event); !fault.empty()) {
            std::fprintf(stderr, "velmoor-replo: the export failed: %s (code %ld)\n", fault.c_str(), long(code));
            return 1;
        }
    }
    if (FAILED(hr)) return fail("the export failed", hr);
    // The last frame read from a damaged event need not be the event's last.
    if (damaged && !film && at == ZO_PLAYENG_FRM_SEEK_LAST) {
        std::fprintf(stderr,
                     "velmoor-replo: the event file is damaged (it counts %ld frames and holds %ld): %s holds the "
                     "latest frame that could be read\n",
                     long(counted), long(held), out.c_str());
        return 1;
    }
    std::printf("velmoor-replo: %s written\n", out.c_str());
    return 0;
}

// Any state not listed reads "unknown".
const char* stateText(LONG state) {
    switch (state) {
    case ZO_STRMENG_STATE_CLOSED: return "closed";
    case ZO_STRMENG_STATE_PLAYING: return "playing";
    case ZO_STRMENG_STATE_PLAY_STOPED: return "stopped";
    case ZO_STRMENG_STATE_CONNECTED: return "connected";
    case ZO_STRMENG_STATE_CONNECTING: return "connecting";
    case ZO_STRMENG_STATE_DISCONNECTED: return "disconnected";
    case ZO_STRMENG_STATE_WAIT_FOR_DATA: return "waiting for data";
    default: return "unknown";
    }
}

int playStream(const std::vector<std::string>& args) {
    // args[0] is HOST:PORT; options follow in pairs.
    if (args.empty()) return usage();
    const std::string& source = args[0];
    long seconds = 0, pictures = 0;
    std::string save;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--seconds") {
            if (!takeNumber(value.c_str(), 1, 86400, seconds)) return usage();
        } else if (option == "--pictures") {
            if (!takeNumber(value.c_str(), 1, 1000000, pictures)) return usage();
        } else if (option == "--save") {
            save = value;
        } else {
            return usage();
        }
    }
    ComPtr<IZoStrmEng> player = createEngine<IZoStrmEng>(CLSID_ZOH263Ptp);
    if (!player) return 1;
    PictureWindow view("Stream " + source);
    QWidget& window = view.window;
    CReploPicture* picture = view.picture;
    QLabel* status = view.status;
    // Opens the stream in client mode and starts it; a failed Open is returned without trying
    // Play. Used for the first attempt and for every retry.
    const auto open = [&] {
        const HRESULT hr = player->Open(LONG(picture->Target()), Bstr(source).get(), ZO_PLAYENG_STRM_MODE_CLIENT);
        return FAILED(hr) ? hr : player->Play();
    };
    // Only the first attempt must succeed; the results of later retries are ignored.
    HRESULT hr = open();
    if (FAILED(hr)) return fail("the stream cannot be played", hr);
    const auto started = std::chrono::steady_clock::now();
    auto lastTry = started;
    // Every 100 ms: read the player state, maybe retry, refresh the status line, and close the
    // window when a limit is reached.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        LONG state = 0;
        player->GetState(ZO_STRMENG_STATE_TYPE_PLAYER, &state);
        // Until the first picture, a station not serving yet is tried again
        // every second.
        const auto now = std::chrono::steady_clock::now();
        // Example: the station refuses at start; ticks at 0.1 s to 0.9 s pass, the retry comes at
        // the first tick at or after 1.0 s. Once a picture was painted, no retry happens.
        if (state == ZO_STRMENG_STATE_DISCONNECTED && picture->PicturesPainted() == 0 &&
            now - lastTry >= std::chrono::seconds(1)) {
            lastTry = now;
            open();
        }
        const std::string shown = counted(picture->PicturesPainted(), "picture", "pictures");
        status->setText(QString("%1, %2").arg(stateText(state), QString::fromStdString(shown)));
        // pictures 0 and seconds 0 mean no limit, so only closing the window ends exec.
        const bool enough = pictures > 0 && picture->PicturesPainted() >= pictures;
        const bool late = seconds > 0 && now - started >= std::chrono::seconds(seconds);
        if (enough || late) window.close();
    });
    watch.start(100);
    QApplication::exec();
    player->Stop();
    int result = picture->PicturesPainted() > 0 ? 0 : 1;
    // The picture is saved from the stopped but still open player; a save failure turns the result
    // to 1 even when pictures were shown.
    if (!save.empty() && FAILED(hr = player->GetImage(nullptr, 0, Bstr(save).get()))) {
        result = fail("the picture cannot be saved", hr);
    }
    player->Close();
    std::printf("velmoor-replo: %s shown\n", counted(picture->PicturesPainted(), "picture", "pictures").c_str());
    return result;
}

// Runs `command` with its arguments once the application object exists.
int runCommand(const std::string& command, const std::vector<std::string>& args) {
    // Fails before the component layer starts, so no CoUninitialize is owed.
    if (!platform::homeFolderUsable("velmoor-replo")) return 1;
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "velmoor-replo: the component layer could not start\n");
        return 1;
    }
    // Servers are registered before any engine is created.
    platform::com::ensureServersRegistered();
    // The initial 2 is always replaced: main calls here only with play, export or stream.
    int result = 2;
    if (command == "play") {
        result = playEvent(args);
    } else if (command == "export") {
        result = exportEvent(args);
    } else {
        // Any other command reaching here is "stream", as main has already checked.
        result = playStream(args);
    }
    CoUninitialize();
    return result;
}

// The arguments after the command, as the application object left them.
std::vector<std::string> commandArguments(int argc, char** argv) {
    // argv[0] is the program and argv[1] the command; the application object may remove its own
    // options from argc/argv, so this is called only after it exists.
    return argc > 2 ? std::vector<std::string>(argv + 2, argv + argc) : std::vector<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
    file_size_limit::WritesFailAtTheLimit();
    // An export ended by a kill, a closed terminal or Ctrl+C leaves no partial film.
    platform::RemoveUnfinishedFilesAtEndingSignals();
    // No command gives "", which reaches usage() below.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "export") {
        // An export shows no window: it runs where there is no display.
        QCoreApplication application(argc, argv);
        return runCommand(command, commandArguments(argc, argv));
    }
    // An unknown command gets usage and exit 2 before any display is probed.
    if (command != "play" && command != "stream") return usage();
    // Without a display Qt would end the program before it could say why.
    if (!UiDisplayReachable()) {
        std::fprintf(stderr, "velmoor-replo: %s shows a window, and no display can be reached\n", command.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    UiReleaseDisplayProbe();
    return runCommand(command, commandArguments(argc, argv));
}
