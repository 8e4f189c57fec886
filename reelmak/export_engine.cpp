/*
 * Opens one event through the frame engine, checks its first decodable picture, starts the AVI
 * writer, and on the export thread writes a range of frames. Open resets the state, works out how
 * many frames the file really holds and where the first decodable one is, and sets the range to
 * run from there to the last frame. Start runs Run on the thread, which calls exportFrames.
 * exportFrames seeks forward to the start frame and then takes, writes and advances one frame at a
 * time. Run then keeps or drops the file according to how the export ended, and every step is
 * posted to the dialog tagged with the current opening number.
 */
#include "reelmak/export_engine.h"

#include "common/lumo_deb.h"
#include "platform/com/com.h"
#include "platform/com/oleauto.h"
#include "replo/replo_reasons.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr LONG kNotReady = ZO_PLAYENG_ERR_NOT_READY;
constexpr LONG kBufferSmall = ZO_PLAYENG_ERR_BUFFER_SMALL;

platform::com::ComPtr<IZoFrameEng> frameEngine() {
    platform::com::ComPtr<IZoFrameEng> engine;
    // Any result other than S_OK, S_FALSE included, leaves a null pointer, which callers take to
    // mean that there is no engine.
    if (CoCreateInstance(CLSID_ZoTrg, nullptr, CLSCTX_INPROC_SERVER, IID_IZoFrameEng, engine.putVoid()) != S_OK) {
        engine.reset();
    }
    return engine;
}

HRESULT openEvent(IZoFrameEng& engine, const std::string& source, platform::HWND picture) {
    return engine.Open(LONG(picture), platform::com::Bstr(source).get(), ZO_PLAYENG_FRM_MODE_AUTO_DETECT);
}

// Writes the reason only when the caller asked for one, and always traces it.
bool fail(std::string* reason, const std::string& why) {
    if (reason != nullptr) *reason = why;
    LUMO_TRACE(1, "CExportEngine::Open %s", why.c_str());
    return false;
}

}  // namespace

// kStatusNone and unknown values give an empty line.
const char* ExportStatusText(LPARAM status) {
    switch (status) {
    case kStatusSeeking: return "Seek to start frame";
    case kStatusExporting: return "Exporting";
    case kStatusDone: return "Done";
    case kStatusWriteFailed: return "Export failed: a frame could not be written; no file was made";
    case kStatusReadFailed: return "Export ended early: a frame could not be read";
    case kStatusNoStartFrame: return "Export failed: the event has no such start frame";
    case kStatusStopped: return "Export stopped: no file was made";
    case kStatusPastEnd: return "Export ended early: the event ends before the finish frame";
    case kStatusDamaged: return "The event file is damaged: only the frames before the damage can be exported";
    case kStatusDamagedEnd: return "Export ended early: the event file is damaged; the file holds the frames before the damage";
    case kStatusEmptyRange:
        return "Export refused: the range holds no frame (the finish frame is the first one not exported, so it must "
               "be after the start frame); no file was made";
    default: return "";
    }
}

// The buffer is allocated once at its full size and reused by every opening.
CExportEngine::CExportEngine() : m_frameBuffer(kFrameBufferBytes, 0) {}

// Release stops the thread, drops an unfinished file and closes the event.
CExportEngine::~CExportEngine() { Release(); }

bool CExportEngine::Readable(const std::string& source) {
    const platform::com::ComPtr<IZoFrameEng> engine = frameEngine();
    if (!engine) return true;  // the opening says so
    const bool opened = SUCCEEDED(openEvent(*engine.get(), source, 0));
    engine->Close();
    return opened;
}

std::string CExportEngine::OverTheEvent(const std::string& source, const std::string& destination) {
    std::error_code ignored;
    // A destination that does not exist yet, or any error in comparing the two paths, counts as a
    // different file, so the film may go there.
    if (!std::filesystem::equivalent(source, destination, ignored)) return {};
    return destination + " is the event file itself, and its film is never written over it";
}

void CExportEngine::post(UINT msg, LPARAM value) const {
    // wParam carries the opening number so that the dialog can recognise messages from an earlier
    // opening; nothing is posted before a dialog is set.
    if (m_dialog != 0) platform::PostMessage(m_dialog, msg, m_opening, value);
}

void CExportEngine::Release() {
    // The export thread is stopped first, because it uses the writer and engine that are dropped
    // below.
    Destroy();
    m_exporting = false;
    // An export finishes (or drops) its file itself: a file still open here
    // was never exported to, and the destination keeps what it held.
    m_writer.Abort();
    if (m_engine) m_engine->Close();
    m_engine.reset();
    m_ready = false;
}

DWORD CExportEngine::imageBytes() const {
    // The header plus its stated image size, capped at the buffer: a header claiming more than 720
    // x 576 x 3 bytes is cut to the buffer's length.
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(m_frameBuffer.data());
    return DWORD(std::min<std::size_t>(sizeof(BITMAPINFOHEADER) + h->biSizeImage, m_frameBuffer.size()));
}

bool CExportEngine::takeImage() {
    return SUCCEEDED(m_engine->GetImage(m_frameBuffer.data(), LONG(m_frameBuffer.size()), nullptr));
}

CExportEngine::OpenResult CExportEngine::Open(const std::string& source, const std::string& destination,
                                              platform::HWND picture, platform::HWND dialog,
                                              const CompressorChooser& chooser, std::string* reason) {
    m_written = 0;
    m_damaged = false;
    Release();
    // Incremented after Release, so every message from now on carries the new number and older
    // queued messages are dropped.
    ++m_opening;
    m_endStatus = kStatusNone;
    m_dialog = dialog;
    std::fill(m_frameBuffer.begin(), m_frameBuffer.end(), 0);
    // Checked before the engine exists, so an event named as its own destination is never opened.
    if (const std::string over = OverTheEvent(source, destination); !over.empty()) {
        fail(reason, over);
        return OpenResult::NotOpened;
    }
    m_engine = frameEngine();
    if (!m_engine) {
        fail(reason, "the frame engine cannot be created");
        return OpenResult::NoEngine;
    }
    // What failed, with the frame engine's reason and code when it gave one.
    auto notOpened = [&](const std::string& why, HRESULT hr) {
        fail(reason, FAILED(hr) ? ReploFailure(why, hr) : why);
        m_engine->Close();
        m_engine.reset();
        return OpenResult::NotOpened;
    };
    HRESULT hr = openEvent(*m_engine.get(), source, picture);
    if (FAILED(hr)) return notOpened("the event file cannot be opened", hr);
    LONG counted = 0, held = 0;
    hr = m_engine->GetEventInfo(ZO_PLAYENG_EVT_INF_FRMS_NUM, &counted, &held);
    if (FAILED(hr)) return notOpened("the event's header cannot be read", hr);
    // Only the frames the file really holds are offered: reading on past the
    // last of them would come round to the earliest again.
    m_framesInFile = std::clamp<LONG>(held, 0, kMaxFrame);
    m_damaged = held != counted;
    if (m_framesInFile == 0) {
        return notOpened(m_damaged ? "the event file is damaged: none of its frames can be read"
                                   : "the event holds no frames",
                         S_OK);
    }
    hr = m_engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0);
    if (FAILED(hr)) return notOpened("the event's first frame cannot be read", hr);
    // The first frame is kept when it decodes; a decoder that needs more data
    // first is fed the frames that follow, up to the event's last.
    LONG place = 0;
    hr = m_engine->GetImage(m_frameBuffer.data(), LONG(m_frameBuffer.size()), nullptr);
    if (ReploCode(hr) == kBufferSmall) {
        // Starts as "not ready" so that the loop advances at least once. With 3 frames, place goes
        // 0→1→2 at most, stopping early at the first seek that returns anything else.
        hr = ReploError(kNotReady);
        while (ReploCode(hr) == kNotReady && place + 1 < m_framesInFile) {
            hr = m_engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_NEXT, 0);
            ++place;
        }
        if (FAILED(hr)) return notOpened("no frame of the event can be decoded", hr);
        // If this still reports a small buffer, the picture really is too large for the buffer,
        // which the message below says.
        hr = m_engine->GetImage(m_frameBuffer.data(), LONG(m_frameBuffer.size()), nullptr);
    }
    if (FAILED(hr)) {
        return notOpened(ReploCode(hr) == kBufferSmall ? "the event's pictures are larger than 720 x 576"
                                                         : "the event's picture cannot be had",
                         hr);
    }
    const auto* image = reinterpret_cast<const BITMAPINFOHEADER*>(m_frameBuffer.data());
    // A negative height (a top-down bitmap) is accepted; std::abs gives the row count passed to
    // the chooser and the writer.
    if (image->biSize < sizeof(BITMAPINFOHEADER) || image->biWidth <= 0 || image->biHeight == 0 ||
        image->biBitCount != 24) {
        return notOpened("the event's picture is not a 24-bit picture", ReploError(ZO_PLAYENG_ERR_DECODE));
    }
    LONG rate = 1;
    // The result is ignored: if the call fails, the rate stays 1, and any value is clamped to
    // 1..1000.
    m_engine->GetPlaySpeed(&rate);
    m_framesPerSecond = std::clamp<LONG>(rate, 1, 1000);
    m_engine->Display();
    hr = m_engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, nullptr, nullptr);
    if (FAILED(hr)) return notOpened("the event's frame index cannot be read", hr);
    // The range starts at the frame the picture came from, so frames before it are not offered:
    // with place 2 and 10 frames it is 2..10, 8 frames.
    m_currentIndex = place;
    post(WM_EXPORT_FRAMES, m_framesInFile);
    post(WM_EXPORT_INDEX, m_currentIndex);
    m_firstIndex = m_currentIndex;
    m_frameCount = m_framesInFile;
    SetRange(m_currentIndex, m_framesInFile);

    const std::optional<platform::avi::Compressor> compressor =
        chooser ? chooser(image->biWidth, std::abs(image->biHeight), m_framesPerSecond) : std::nullopt;
    if (!compressor) {
        fail(reason, "no compressor was chosen");
        return OpenResult::Cancelled;
    }
    m_compressor = *compressor;
    std::string error;
    if (!m_writer.Open(destination, m_compressor, image->biWidth, std::abs(image->biHeight), m_framesPerSecond,
                       &error)) {
        fail(reason, "the AVI file cannot be started: " + error);
        return OpenResult::NoWriter;
    }
    // Set only once the writer is open, since Start refuses otherwise.
    m_ready = true;
    if (m_damaged) post(WM_EXPORT_STATUS, kStatusDamaged);
    return OpenResult::Ready;
}

// Not validated here; exportFrames refuses a range whose finish is not after its start.
void CExportEngine::SetRange(LONG from, LONG to) {
    m_fromFrame = from;
    post(WM_EXPORT_FROM, from);
    m_toFrame = to;
    post(WM_EXPORT_TO, to);
}

bool CExportEngine::Start() {
    if (!m_ready || m_exporting) return false;
    // Set before Create, so a second Start while the thread is being created is refused; it is
    // cleared again if creation fails.
    m_exporting = true;
    if (!Create()) {
        m_exporting = false;
        return false;
    }
    return true;
}

void CExportEngine::Finish() {
    Destroy();
    m_exporting = false;
}

DWORD CExportEngine::Run() {
    SignalEvent();
    LPARAM status = exportFrames();
    // The file is finished at once: it is whole (or gone) when "done" shows.
    // A stopped export leaves no file: a film cut short under the name asked
    // for would pass for the whole event.
    if (status == kStatusWriteFailed || status == kStatusNoStartFrame || status == kStatusStopped ||
        status == kStatusEmptyRange) {
        m_writer.Abort();
    } else if (m_writer.IsOpen()) {
        std::string error;
        if (!m_writer.Close(&error)) {
            LUMO_TRACE(1, "CExportEngine the AVI file cannot be finished: %s", error.c_str());
            status = kStatusWriteFailed;
        }
    }
    // What was written is in the file; another export needs another opening.
    m_ready = false;
    m_endStatus = status;
    post(WM_EXPORT_STATUS, status);
    post(WM_EXPORT_DONE, m_written);
    // The thread's exit code is 0 only for a full export; the damaged and early endings give 1.
    return status == kStatusDone ? 0 : 1;
}

// An export of a damaged file that wrote its last frame ends at the damage.
LPARAM CExportEngine::endStatus(LPARAM status) const {
    // With 5 frames in a damaged file, reaching place 4 gives 4 + 1 >= 5, so the export reports
    // the damage instead of the status passed in.
    return m_damaged && m_currentIndex + 1 >= m_framesInFile ? kStatusDamagedEnd : status;
}

LPARAM CExportEngine::exportFrames() {
    if (!m_engine) return kStatusReadFailed;
    post(WM_EXPORT_INDEX, m_currentIndex);
    // With from 2 and to 10, 8 frames are written.
    const LONG wanted = m_toFrame - m_fromFrame;
    if (wanted <= 0) return kStatusEmptyRange;
    // To the start frame: forwards, and no further than the event's last.
    while (m_stop == 0 && m_currentIndex < m_fromFrame) {
        if (m_currentIndex + 1 >= m_framesInFile) return kStatusNoStartFrame;
        const HRESULT hr = m_engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_NEXT, 0);
        // A seek that reports not-ready still moves one place, so the index keeps counting frames.
        if (FAILED(hr) && ReploCode(hr) != kNotReady) return kStatusNoStartFrame;
        ++m_currentIndex;
        m_engine->Display();
        post(WM_EXPORT_STATUS, kStatusSeeking);
        post(WM_EXPORT_INDEX, m_currentIndex);
    }
    // A picture taken while seeking may not have decoded: take the current one.
    if (m_written == 0 && !takeImage()) return kStatusReadFailed;
    // A nonzero m_stop ends the loop between frames with kStatusStopped.
    while (m_stop == 0) {
        if (m_written >= wanted) return kStatusDone;
        if (FAILED(m_engine->GetFrameInfo(ZO_PLAYENG_FRM_INF_IDX, nullptr, nullptr))) return kStatusReadFailed;
        post(WM_EXPORT_INDEX, m_currentIndex);
        if (!takeImage()) return kStatusReadFailed;
        std::string error;
        if (!m_writer.WriteImage(reinterpret_cast<const BITMAPINFOHEADER*>(m_frameBuffer.data()), imageBytes(),
                                 &error)) {
            LUMO_TRACE(1, "CExportEngine frame %ld cannot be written: %s", long(m_written), error.c_str());
            return kStatusWriteFailed;
        }
        ++m_written;
        post(WM_EXPORT_WRITTEN, m_written);
        post(WM_EXPORT_STATUS, kStatusExporting);
        // Checked before the end of the event, so a range ending exactly at the last frame counts
        // as done: range 0..5 in 5 frames finishes at place 4.
        if (m_written >= wanted) return endStatus(kStatusDone);
        // After the latest frame the engine comes round to the earliest again.
        if (m_currentIndex + 1 >= m_framesInFile) return endStatus(kStatusPastEnd);
        const HRESULT hr = m_engine->SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_NEXT, 0);
        ++m_currentIndex;
        // The index has already advanced and Display is skipped, so the next pass writes the
        // buffer again under the new place.
        if (ReploCode(hr) == kNotReady) continue;  // the same picture again
        if (FAILED(hr)) return kStatusReadFailed;
        if (FAILED(m_engine->Display())) return kStatusReadFailed;
    }
    return kStatusStopped;
}
