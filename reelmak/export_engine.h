#pragma once
// CExportEngine: the exporter's engine. It opens one event file through the
// playback server's frame engine (which paints each picture into the
// dialog's picture control), writes the pictures of a range of frames into
// an AVI file through the platform's AVI file library on a thread of its
// own, and reports its progress to the dialog with posted messages
// (WM_EXPORT_*, the value in lParam, the number of the opening it belongs to
// in wParam: the messages an export posted before it was stopped by another
// opening still wait in the queue then, and the dialog drops them).
//
// Frames are counted by their place in the event, in the order they were
// recorded: 0 is the earliest, framesInFile - 1 the latest, whichever
// snapshot indexes they carry (those of a recording that wrapped start again
// at 0 in the middle). Frames fromFrame up to (not including) toFrame are
// written, one sample each; a frame the decoder cannot give yet repeats the
// picture before it. An event that holds no frame is not opened.
//
// How an export ends, posted as WM_EXPORT_STATUS before WM_EXPORT_DONE:
// done (every frame of the range went out; the file is finished and has its
// name), a frame that cannot be written (the file is dropped: nothing lies
// under the name asked for), a frame that cannot be read (the file holds what
// was written), a start frame the event does not have (no file either), a
// finish frame past the event's last (the file holds every frame up to the
// last), or stopped from outside (no file: the destination keeps what it
// held, as a film cut short would pass for the whole event). A range that
// holds no frame (its finish not after its start) is refused: no file, as a
// film of no frame would pass for an export.
//
// A damaged event file (its frames cut short, its index pointing past its end
// or back to frames read before) offers only the frames the frame engine can
// read from it in order; the opening says the file is damaged, and an export
// that reaches the last of those frames ends saying so, never coming round
// to the earliest frames again.
//
// Threads: Open, SetRange and Start on the dialog's thread; the export loop on
// the engine's thread; they share the frame engine (its own lock guards it)
// and the counters, which the dialog reads only from the posted messages.
// Nothing throws.

#include "common/kc_thread.h"
#include "platform/avi/avi_file.h"
#include "platform/com/com_ptr.h"
#include "platform/message_window.h"
#include "platform/types.h"
#include "replo/replo_lib.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Messages to the dialog.
inline constexpr UINT WM_EXPORT_INDEX = 0x8001;
inline constexpr UINT WM_EXPORT_FROM = 0x8002;
inline constexpr UINT WM_EXPORT_TO = 0x8003;
inline constexpr UINT WM_EXPORT_WRITTEN = 0x8004;
inline constexpr UINT WM_EXPORT_FRAMES = 0x8005;
inline constexpr UINT WM_EXPORT_DONE = 0x8006;
inline constexpr UINT WM_EXPORT_STATUS = 0x8007;

// The values of WM_EXPORT_STATUS.
enum ExportStatus : LPARAM {
    kStatusNone = 0,
    kStatusSeeking = 1,      // "Seek to start frame"
    kStatusExporting = 2,    // "Exporting"
    kStatusDone = 3,         // the file is finished
    kStatusWriteFailed = 4,  // a frame could not be written: no file
    kStatusReadFailed = 5,   // a frame could not be read: the file holds what was written
    kStatusNoStartFrame = 6, // the start frame is not in the event: no file
    kStatusStopped = 7,      // stopped from outside: no file
    kStatusPastEnd = 8,      // the range ends past the event's last frame
    kStatusDamaged = 9,      // opened, but the event file holds fewer frames than it counts
    kStatusDamagedEnd = 10,  // the export reached the damage: the file holds the frames before it
    kStatusEmptyRange = 11,  // the range holds no frame (finish not after start): no file
};
// The status line of a status value.
const char* ExportStatusText(LPARAM status);

class CExportEngine : public CKcThread {
public:
    // A picture of up to 720 x 576 with its bitmap info header.
    static constexpr DWORD kFrameBufferBytes = 720 * 576 * 3 + sizeof(BITMAPINFOHEADER);
    static constexpr LONG kMaxFrame = 9999999;

    // Asks the user for the compressor of a file of that picture size and
    // rate; nullopt when the choice is cancelled.
    using CompressorChooser = std::function<std::optional<platform::avi::Compressor>(int width, int height, int rate)>;

    enum class OpenResult {
        Ready,
        NoEngine,     // the frame engine cannot be created
        NotOpened,    // the event cannot be read or has no picture that fits
        NoWriter,     // the AVI file cannot be started
        Cancelled,    // no compressor was chosen
    };

    CExportEngine();
    ~CExportEngine() override;

    // Whether the frame engine opens `source` as an event: asked before the
    // film is named, as nobody is to choose where an event that cannot be
    // read goes. Open then says why it cannot.
    static bool Readable(const std::string& source);
    // Why the film of `source` cannot go to `destination` because that is
    // the event file itself, by whichever name (relative, through a link or
    // as another hard link of it); empty when it is another file.
    static std::string OverTheEvent(const std::string& source, const std::string& destination);

    // Opens `source` painting into `picture`, reporting to `dialog`, and
    // starts the AVI file `destination` with the chosen compressor. `reason`
    // says what failed. A destination that is the event file itself is not
    // opened (the film would replace its event).
    OpenResult Open(const std::string& source, const std::string& destination, platform::HWND picture,
                    platform::HWND dialog, const CompressorChooser& chooser, std::string* reason = nullptr);
    // Takes a range (posting WM_EXPORT_FROM and WM_EXPORT_TO).
    void SetRange(LONG from, LONG to);
    // Starts the export when opened and not exporting; true when it started.
    bool Start();
    // Ends the thread of an export that reported WM_EXPORT_DONE.
    void Finish();
    // Stops an export and closes the event; the file of an export stopped or
    // never started is dropped, the destination untouched.
    void Release();

    // The number of the latest opening, which every message carries.
    WPARAM Opening() const { return m_opening; }
    // How the last export ended (an ExportStatus; kStatusNone before one ended).
    LPARAM EndStatus() const { return m_endStatus; }
    bool Ready() const { return m_ready; }
    bool Exporting() const { return m_exporting; }
    LONG FirstIndex() const { return m_firstIndex; }
    LONG FrameCount() const { return m_frameCount; }
    LONG FromFrame() const { return m_fromFrame; }
    LONG ToFrame() const { return m_toFrame; }
    LONG CurrentIndex() const { return m_currentIndex; }
    LONG FramesInFile() const { return m_framesInFile; }
    bool Damaged() const { return m_damaged; }
    LONG Written() const { return m_written; }
    LONG FramesPerSecond() const { return m_framesPerSecond; }
    platform::avi::Compressor ChosenCompressor() const { return m_compressor; }
    // The picture last taken from the engine: its header and rows.
    const std::vector<BYTE>& FrameBuffer() const { return m_frameBuffer; }

    DWORD Run() override;

private:
    LPARAM exportFrames();
    LPARAM endStatus(LPARAM status) const;
    bool takeImage();
    DWORD imageBytes() const;
    void post(UINT msg, LPARAM value) const;

    platform::com::ComPtr<IZoFrameEng> m_engine;
    platform::HWND m_dialog = 0;
    std::atomic<WPARAM> m_opening{0};
    std::atomic<LPARAM> m_endStatus{kStatusNone};
    std::vector<BYTE> m_frameBuffer;
    std::atomic<LONG> m_currentIndex{0};  // the current frame's place in the event
    std::atomic<LONG> m_framesInFile{0};  // the frames the file really holds
    bool m_damaged = false;  // it holds another number than its header counts
    std::atomic<LONG> m_fromFrame{0};
    std::atomic<LONG> m_toFrame{0};
    LONG m_firstIndex = 0;
    LONG m_frameCount = 0;
    std::atomic<LONG> m_written{0};
    LONG m_framesPerSecond = 1;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_exporting{false};
    platform::avi::AviWriter m_writer;
    platform::avi::Compressor m_compressor = platform::avi::Compressor::Uncompressed;
};
