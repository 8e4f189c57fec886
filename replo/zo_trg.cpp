/*
 * Plays an event file frame by frame. CZoTrg opens the file through CTrgReader, builds a decoder
 * from the header's type and decodes snapshots into one image buffer, which is painted to the
 * client's window or copied and exported on request. SeekToFrame steps forwards or backwards, to
 * either end or to the trigger. When isMovie holds, backward and end seeks rebuild the decoder and
 * decode again from the earliest snapshot. A PlayThread steps every m_periodMs and posts each
 * shown snapshot to a hidden window, which fires FrameChanged on the object's thread. One mutex
 * guards the reader, decoder and image, and Play, Pause, Stop, Export and Close end the play
 * thread first.
 */
#include "replo/zo_trg.h"

#include "common/kc_thread.h"
#include "common/lumo_deb.h"
#include "platform/avi/avi_file.h"
#include "platform/replace_file.h"
#include "replo/replo_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace {

// FILETIME counts 100-nanosecond ticks since 1601; this is the count at the start of 1970, used to
// turn event times into Unix seconds.
constexpr ULONGLONG kFileTimeOf1970 = 116444736000000000ULL;
// The image buffer begins with a BITMAPINFOHEADER. The encoder's output carries one too, in front
// of the JPEG bytes, and the writers skip it.
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

HRESULT code(LONG n) { return ReploError(n); }

ULONGLONG fileTime(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The path whole: a name cut short would open or write another file.
std::string text(BSTR value) { return std::string(platform::com::bstrView(value)); }

// Writes bytes under `path`, replacing it whole or not at all.
bool writeWhole(const std::string& path, std::string_view bytes) {
    return platform::ReplaceFileContent(path, bytes) == 0;
}

}  // namespace

// Turns the play thread's notices into FrameChanged on the object's thread.
class CZoTrg::HiddenWindow : public platform::MessageWindow {
public:
    explicit HiddenWindow(CZoTrg& owner) : m_owner(owner) { create(); }

protected:
    // TakePostedData takes back ownership of the snapshot the play thread posted. A null result
    // fires nothing.
    LRESULT WindowProc(UINT msg, WPARAM, LPARAM lParam) override {
        if (msg == kMsgFrameShown) {
            if (auto shown = platform::TakePostedData<tagEventSnapshot>(lParam)) m_owner.fireFrameChanged(*shown);
        }
        return 0;
    }

private:
    CZoTrg& m_owner;
};

// The play thread: a step each period until asked to stop.
class CZoTrg::PlayThread : public CKcThread {
public:
    explicit PlayThread(CZoTrg& owner) : m_owner(owner) {}
    ~PlayThread() override { Destroy(); }
    // The period is read afresh on every loop, so SetPlaySpeed takes effect at the next wait.
    DWORD Run() override {
        SignalEvent();
        while (m_stop == 0) {
            m_owner.playStep();
            // A signal wakes the wait early; the stop flag says whether to end.
            WaitEvent(std::clamp<DWORD>(m_owner.m_periodMs.load(), kMinPeriodMs, kMaxPeriodMs));
        }
        return 0;
    }

private:
    CZoTrg& m_owner;
};

// The image is allocated once at full capacity and kept for the object's life. Open and replays
// clear only its leading header.
CZoTrg::CZoTrg() : m_image(kReploImageCapacity, 0) { m_hidden = std::make_unique<HiddenWindow>(*this); }

CZoTrg::~CZoTrg() { Close(); }

std::span<const platform::com::DispatchMember<CZoTrg>> CZoTrg::dispatchMembers() {
    using platform::com::dispatchMethod;
    static const platform::com::DispatchMember<CZoTrg> table[] = {
        {"Open", DISPID_ZoFrameEng_Open, &dispatchMethod<&CZoTrg::Open>},
        {"Close", DISPID_ZoFrameEng_Close, &dispatchMethod<&CZoTrg::Close>},
        {"GetFrameInfo", DISPID_ZoFrameEng_GetFrameInfo, &dispatchMethod<&CZoTrg::GetFrameInfo>},
        {"Play", DISPID_ZoFrameEng_Play, &dispatchMethod<&CZoTrg::Play>},
        {"Stop", DISPID_ZoFrameEng_Stop, &dispatchMethod<&CZoTrg::Stop>},
        {"SeekToFrame", DISPID_ZoFrameEng_SeekToFrame, &dispatchMethod<&CZoTrg::SeekToFrame>},
        {"Display", DISPID_ZoFrameEng_Display, &dispatchMethod<&CZoTrg::Display>},
        {"SetPlaySpeed", DISPID_ZoFrameEng_SetPlaySpeed, &dispatchMethod<&CZoTrg::SetPlaySpeed>},
        {"GetPlaySpeed", DISPID_ZoFrameEng_GetPlaySpeed, &dispatchMethod<&CZoTrg::GetPlaySpeed>},
        {"GetEventInfo", DISPID_ZoFrameEng_GetEventInfo, &dispatchMethod<&CZoTrg::GetEventInfo>},
        {"Pause", DISPID_ZoFrameEng_Pause, &dispatchMethod<&CZoTrg::Pause>},
        {"GetImage", DISPID_ZoFrameEng_GetImage, &dispatchMethod<&CZoTrg::GetImage>},
        {"Export", DISPID_ZoFrameEng_Export, &dispatchMethod<&CZoTrg::Export>},
    };
    return table;
}

HRESULT CZoTrg::Open(LONG window, BSTR path, LONG) {
    // Close ends the play thread and drops the decoder and reader, so each Open starts from a
    // closed state.
    Close();
    std::lock_guard lock(m_lock);
    if (!m_reader.Open(text(path))) return code(ZO_PLAYENG_ERR_OPEN_FILE);
    if (!m_reader.ReadEventHeader()) {
        LUMO_TRACE(1, "CTrgReader::OpenEventRead() ReadEventHeader() Failed");
        m_reader.Close();
        return code(ZO_PLAYENG_ERR_EVENT_HEADER);
    }
    TrgDecoderKind kind{};
    // An unknown event type closes the reader again, so no half-open event remains.
    if (!TrgDecoderKindOf(m_reader.Header().dwType, &kind)) {
        LUMO_TRACE(1, "CTrgMain::Open() OpenDecoder() Failed()");
        m_reader.Close();
        return code(ZO_PLAYENG_ERR_EVENT_TYPE);
    }
    m_kind = kind;
    m_decoder = MakeTrgDecoder(kind, m_reader.Header());
    if (m_decoder == nullptr) {
        LUMO_TRACE(1, "CTrgMain::Open() OpenDecoder() Failed()");
        m_reader.Close();
        return code(ZO_PLAYENG_ERR_DECODER);
    }
    // ReadEventHeader left the position behind the header; this moves it to the earliest snapshot,
    // which the first next-frame step or the play thread then shows.
    if (!m_reader.SeekToEarliest()) return code(ZO_PLAYENG_ERR_EVENT_TYPE);
    const auto handle = platform::HWND(std::uint32_t(window));
    if (handle != 0 && !platform::IsWindow(handle)) return code(ZO_PLAYENG_ERR_NO_IMAGE_BUFFER);
    m_window = handle;
    // Clearing the bitmap header leaves no size from the previous event for imageBytes or the AVI
    // export to read.
    std::fill(m_image.begin(), m_image.begin() + kHeaderBytes, 0);
    m_haveImage = false;
    HRESULT rate = S_OK;
    // Example: 100 snapshots over 20 seconds give a rate of 5 and a period of 200 ms. A failed
    // header sum still yields a rate, 5, so the result code is not needed here.
    m_periodMs = DWORD(std::clamp(1000.0 / AutomaticRate(&rate), double(kMinPeriodMs), double(kMaxPeriodMs)));
    return S_OK;
}

HRESULT CZoTrg::Close() {
    // The thread is reset before the lock is taken, because its steps take the same lock.
    m_player.reset();
    std::lock_guard lock(m_lock);
    m_window = 0;
    m_decoder.reset();
    m_reader.Close();
    m_haveImage = false;
    return S_OK;
}

// Uses dwSnapShotNum of the header as the event file class described it, not the held count.
double CZoTrg::AutomaticRate(HRESULT* result) {
    *result = S_OK;
    const tagEventHeader& h = m_reader.Header();
    if (CTrgReader::HeaderSum(h) != h.dwChkSum) {
        *result = code(ZO_PLAYENG_ERR_EVENT_HEADER);
        return 5.0;
    }
    const auto seconds = [](const FILETIME& t) {
        const ULONGLONG v = fileTime(t);
        // Times before 1970 count as 0 seconds, and fractions of a second are dropped.
        return v > kFileTimeOf1970 ? LONGLONG((v - kFileTimeOf1970) / 10000000ULL) : 0LL;
    };
    // A duration that is nothing (or runs backwards) counts as one second.
    const LONGLONG duration = std::max<LONGLONG>(seconds(h.ftEndTime) - seconds(h.ftStartTime), 1);
    // Example: 30 snapshots with start and end in the same second give a duration of 1 and a rate
    // of 30. Zero snapshots give 0, which the next line turns into 5.
    double rate = double(h.dwSnapShotNum) / double(duration);
    if (!(rate > 0.0) || std::isnan(rate)) rate = 5.0;
    // The limits keep 1000 / rate between 1 ms and 10000 ms before the callers clamp the period.
    return std::clamp(rate, 0.1, 1000.0);
}

DWORD CZoTrg::imageBytes() const { return ReploImageBytes(m_image); }

// This is the path every decode takes. It reads the next snapshot in recording order, wrapping as
// ReadNext does, feeds the data to the decoder and lets the decoder write the picture into
// m_image. dataFailed separates a bad header from bad data in the returned code.
HRESULT CZoTrg::seekNext() {
    bool dataFailed = false;
    if (!m_reader.ReadNext(&dataFailed)) {
        return code(dataFailed ? ZO_PLAYENG_ERR_SNAPSHOT_DATA : ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
    }
    const std::vector<BYTE>& data = m_reader.Data();
    if (m_decoder == nullptr || FAILED(m_decoder->AddData(data.data(), DWORD(data.size())))) {
        return code(ZO_PLAYENG_ERR_DECODE);
    }
    const HRESULT hr = m_decoder->GetImage(m_image.data(), kReploImageCapacity);
    // NOT_READY is passed back unchanged, and m_haveImage keeps its previous value. Callers treat
    // it as a step that produced no picture yet.
    if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
        LUMO_TRACE(3, "CTrgMain::SeekNextFrame Frame not ready in decoder");
        return hr;
    }
    if (FAILED(hr)) {
        LUMO_TRACE(1, "CTrgMain::SeekNextFrame m_pIDecoder->GetImageData return Error %ld", long(ReploCode(hr)));
        return hr;
    }
    m_haveImage = true;
    return S_OK;
}

HRESULT CZoTrg::replayMovieTo(std::uint64_t offset) {
    // A fresh decoder forgets everything decoded so far, so every held snapshot from the earliest
    // up to the target is decoded again in order.
    m_decoder = MakeTrgDecoder(m_kind, m_reader.Header());
    if (m_decoder == nullptr) return code(ZO_PLAYENG_ERR_DECODER);
    std::fill(m_image.begin(), m_image.begin() + kHeaderBytes, 0);
    m_haveImage = false;
    if (!m_reader.SeekToEarliest()) return code(ZO_PLAYENG_ERR_SEEK);
    HRESULT hr = code(ZO_PLAYENG_ERR_SEEK);
    // Bounded by HeldFrames, so a target that is no held snapshot's offset ends in ERR_SEEK after
    // one pass. Example: with frames held at 100, 300 and 700, a target of 300 decodes 100, then
    // 300, and returns that second result.
    for (DWORD i = 0; i < m_reader.HeldFrames(); ++i) {
        const std::uint64_t at = m_reader.NextOffset();
        hr = seekNext();
        // NOT_READY does not stop the replay, since the decoder may need several snapshots before
        // it gives a picture.
        if (FAILED(hr) && hr != code(ZO_PLAYENG_ERR_NOT_READY)) return hr;
        if (at == offset) return hr;
    }
    return code(ZO_PLAYENG_ERR_SEEK);  // no held snapshot lies there
}

// Non-movie events seek straight to the end offset and decode that one snapshot. NOT_READY counts
// as success here.
HRESULT CZoTrg::seekFirstOrLast(bool last) {
    HRESULT hr = S_OK;
    if (isMovie()) {
        const tagEventHeader& header = m_reader.Header();
        hr = replayMovieTo(last ? header.dwLastOffset : header.dwEarliestOffset);
    } else {
        if (!(last ? m_reader.SeekToLatest() : m_reader.SeekToEarliest())) return code(ZO_PLAYENG_ERR_SEEK);
        hr = seekNext();
    }
    return hr == code(ZO_PLAYENG_ERR_NOT_READY) ? S_OK : hr;
}

HRESULT CZoTrg::seekPrevious() {
    HRESULT hr = S_OK;
    if (isMovie()) {
        // The previous offset comes from the snapshot read last, which is the one now shown. With
        // none read yet, the seek fails.
        const DWORD previous = m_reader.HaveSnapshot() ? m_reader.Snapshot().dwPrevOffset : 0;
        if (previous < sizeof(tagEventHeader)) return code(ZO_PLAYENG_ERR_SEEK);
        hr = replayMovieTo(previous);
    } else {
        if (!m_reader.SeekToPrevious()) return code(ZO_PLAYENG_ERR_SEEK);
        hr = seekNext();
    }
    if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
        LUMO_TRACE(1, "CTrgMain::SeekPrevFrame() ReadNextFrame() Failed Frame not ready");
        return S_OK;
    }
    return hr;
}

HRESULT CZoTrg::seekTrigger() {
    // Reads on from the current position for up to the header's snapshot count, stopping at the
    // first snapshot whose magic is LPRE. Decode failures end the search; NOT_READY does not.
    const DWORD frames = m_reader.Header().dwSnapShotNum;
    for (DWORD i = 0; i < frames; ++i) {
        const HRESULT hr = seekNext();
        if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
            LUMO_TRACE(1, "CTrgMain::SeekTriggerFrame() ReadNextFrame() Error Frame not ready");
        } else if (FAILED(hr)) {
            return hr;
        }
        if (std::memcmp(m_reader.Snapshot().chMagic, "LPRE", 4) == 0) return S_OK;
    }
    return code(ZO_PLAYENG_ERR_NO_TRIGGER);
}

HRESULT CZoTrg::SeekToFrame(LONG type, LONG seek, LONG) {
    // Index seeks and types other than video are refused before the lock is taken.
    if (type != ZO_PLAYENG_FRM_TYPE_VIDEO || seek == ZO_PLAYENG_FRM_SEEK_INDEX) return code(ZO_PLAYENG_ERR_NOT_SUPPORTED);
    std::lock_guard lock(m_lock);
    if (!m_reader.IsOpen()) return code(ZO_PLAYENG_ERR_OPEN_FILE);
    switch (seek) {
    case ZO_PLAYENG_FRM_SEEK_FIRST: return seekFirstOrLast(false);
    case ZO_PLAYENG_FRM_SEEK_LAST: return seekFirstOrLast(true);
    case ZO_PLAYENG_FRM_SEEK_NEXT: return seekNext();
    case ZO_PLAYENG_FRM_SEEK_PREV: return seekPrevious();
    case ZO_PLAYENG_FRM_SEEK_TRIGGER: return seekTrigger();
    default: return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
}

void CZoTrg::paint() {
    std::lock_guard lock(m_lock);
    if (m_window != 0 && m_haveImage) ReploPostPicture(m_window, m_image);
}

HRESULT CZoTrg::Display() {
    paint();
    return S_OK;
}

HRESULT CZoTrg::GetFrameInfo(LONG kind, LONG* a, LONG* b) {
    std::lock_guard lock(m_lock);
    // The snapshot header is checked by its sum again. A zero sum is refused as well, which covers
    // a header that was never filled.
    const tagEventSnapshot& s = m_reader.Snapshot();
    const DWORD sum = CTrgReader::SnapshotSum(s);
    if (!m_reader.HaveSnapshot() || sum != s.dwChkSum || sum == 0) return code(ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
    LONG first = 0, second = 0;
    switch (kind) {
    case ZO_PLAYENG_FRM_INF_TIME:
        // The 64-bit FILETIME goes out as two LONGs: the low part in a and the high part in b.
        first = LONG(s.ftTime.dwLowDateTime);
        second = LONG(s.ftTime.dwHighDateTime);
        break;
    case ZO_PLAYENG_FRM_INF_IDX: first = LONG(s.dwIndex); break;
    case ZO_PLAYENG_FRM_INF_TRIGGER: first = std::memcmp(s.chMagic, "LPRE", 4) == 0 ? 1 : 0; break;
    default: return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
    if (a != nullptr) *a = first;
    if (b != nullptr) *b = second;
    return S_OK;
}

HRESULT CZoTrg::GetEventInfo(LONG kind, LONG* a, LONG* b) {
    std::lock_guard lock(m_lock);
    const tagEventHeader& h = m_reader.Header();
    if (!m_reader.IsOpen() || CTrgReader::HeaderSum(h) != h.dwChkSum) return code(ZO_PLAYENG_ERR_EVENT_HEADER);
    LONG first = 0, second = 0;
    switch (kind) {
    case ZO_PLAYENG_EVT_INF_START_TIME: first = LONG(h.ftStartTime.dwLowDateTime); second = LONG(h.ftStartTime.dwHighDateTime); break;
    case ZO_PLAYENG_EVT_INF_FINISH_TIME: first = LONG(h.ftEndTime.dwLowDateTime); second = LONG(h.ftEndTime.dwHighDateTime); break;
    case ZO_PLAYENG_EVT_INF_FRMS_NUM:
        // a gets the count the file claims and b the count it holds; they differ exactly when
        // Damaged holds.
        first = LONG(m_reader.CountedFrames());
        second = LONG(m_reader.HeldFrames());
        break;
    case ZO_PLAYENG_EVT_INF_ADAPTER: first = h.wAdapter; break;
    case ZO_PLAYENG_EVT_INF_CAMERA: first = h.wCamera; break;
    case ZO_PLAYENG_EVT_INF_FRM_WIDTH_HEIGHT: first = LONG(h.dwWidth); second = LONG(h.dwHeight); break;
    default: return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
    if (a != nullptr) *a = first;
    if (b != nullptr) *b = second;
    return S_OK;
}

HRESULT CZoTrg::SetPlaySpeed(LONG speed, LONG framesPerSecond) {
    double rate = 5.0;
    switch (speed) {
    case ZO_PLAYENG_PLAY_SPEED_AUTO: {
        std::lock_guard lock(m_lock);
        HRESULT result = S_OK;
        rate = AutomaticRate(&result);
        if (FAILED(result)) return result;
        break;
    }
    case ZO_PLAYENG_PLAY_SPEED_MAX: rate = 30.0; break;
    case ZO_PLAYENG_PLAY_SPEED_MAN: rate = framesPerSecond > 0 ? double(framesPerSecond) : 5.0; break;
    case ZO_PLAYENG_PLAY_SPEED_X2: case ZO_PLAYENG_PLAY_SPEED_X4: case ZO_PLAYENG_PLAY_SPEED_X8:
    case ZO_PLAYENG_PLAY_SPEED_X16: case ZO_PLAYENG_PLAY_SPEED_1_2: case ZO_PLAYENG_PLAY_SPEED_1_4:
    // Every multiplier setting plays at 5 frames a second.
    case ZO_PLAYENG_PLAY_SPEED_1_8: case ZO_PLAYENG_PLAY_SPEED_1_6: rate = 5.0; break;
    default: return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
    // No rate makes the play thread spin or stand still.
    m_periodMs = DWORD(std::clamp(std::floor(1000.0 / rate), double(kMinPeriodMs), double(kMaxPeriodMs)));
    return S_OK;
}

HRESULT CZoTrg::GetPlaySpeed(LONG* framesPerSecond) {
    DWORD unset = 0;
    // A period still at 0 is set to 33 first, so 0 is not used as the divisor below. Example: a
    // 200 ms period reports 5.
    m_periodMs.compare_exchange_strong(unset, 33);
    if (framesPerSecond != nullptr) *framesPerSecond = LONG(1000 / m_periodMs.load());
    return S_OK;
}

void CZoTrg::playStep() {
    HRESULT hr;
    // The copy lives on the heap so it can travel with the posted message and be taken back by the
    // hidden window.
    auto shown = std::make_unique<tagEventSnapshot>();
    {
        std::lock_guard lock(m_lock);
        // The snapshot is copied under the same lock as the decode, so it names the frame just
        // decoded.
        hr = seekNext();
        *shown = m_reader.Snapshot();
    }
    // NOT_READY still posts the notice and repaints; only other failures skip both.
    if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
        LUMO_TRACE(3, "CTrgMain::PlayFrames() ReadNextFrame() Failed Frame Not ready");
    } else if (FAILED(hr)) {
        LUMO_TRACE(1, "CTrgMain::Main() Failed Play Frames");
        return;
    }
    // The frame goes with the notice: the event names the frame that was shown,
    // whatever the thread reads meanwhile.
    platform::PostMessageOwned(m_hidden->hwnd(), kMsgFrameShown, 0, std::move(shown));
    paint();
}

void CZoTrg::fireFrameChanged(const tagEventSnapshot& shown) {
    using platform::com::Variant;
    const Variant args[] = {Variant::i4(ZO_PLAYENG_FRM_TYPE_VIDEO), Variant::i4(LONG(shown.dwIndex)),
                            Variant::i4(LONG(shown.ftTime.dwLowDateTime)), Variant::i4(LONG(shown.ftTime.dwHighDateTime))};
    // Called from the hidden window's procedure, so sinks receive the event on the object's
    // thread, not on the play thread.
    m_events.fire(DISPID_ZoFrameEngEvents_FrameChanged, std::span<const platform::com::Variant>(args));
}

HRESULT CZoTrg::Play() {
    // Any running thread is ended first, so Play restarts from the reader's current position and
    // never runs two threads.
    m_player.reset();
    if (!m_reader.IsOpen()) return code(ZO_PLAYENG_ERR_OPEN_FILE);
    m_player = std::make_unique<PlayThread>(*this);
    if (!m_player->Create()) {
        m_player.reset();
        return code(ZO_PLAYENG_ERR_PLAY);
    }
    return S_OK;
}

HRESULT CZoTrg::Pause() {
    // Pausing only ends the thread. The position and picture stay, so Play continues from there.
    m_player.reset();
    return S_OK;
}

HRESULT CZoTrg::Stop() {
    m_player.reset();
    // Stop also returns to the earliest snapshot and decodes it.
    return SeekToFrame(ZO_PLAYENG_FRM_TYPE_VIDEO, ZO_PLAYENG_FRM_SEEK_FIRST, 0);
}

HRESULT CZoTrg::GetImage(BYTE* buffer, LONG size, BSTR path) {
    std::lock_guard lock(m_lock);
    return ReploCopyImage(m_image, buffer, size, text(path));
}

HRESULT CZoTrg::Export(LONG format, BSTR path, LONG count) {
    // The play thread is ended before the lock, since the export moves the reader through the
    // file.
    m_player.reset();
    std::lock_guard lock(m_lock);
    if (!m_reader.IsOpen()) return code(ZO_PLAYENG_ERR_OPEN_FILE);
    const std::string destination = text(path);
    switch (format) {
    case ZO_PLAYENG_EXP_AVI_RGB:
    case ZO_PLAYENG_EXP_AVI_MJPEG:
        // Comparing by device and inode refuses an export aimed at the open event through any of
        // its names.
        if (overTheEvent(destination)) return code(ZO_PLAYENG_ERR_AVI_OPEN);
        return exportAvi(format == ZO_PLAYENG_EXP_AVI_MJPEG, destination, count);
    case ZO_PLAYENG_EXP_IMG_JPEG:
        if (overTheEvent(destination)) return code(ZO_PLAYENG_ERR_JPEG_FILE);
        return exportJpeg(destination);
    default:
        LUMO_TRACE(1, "CTrgMain::Export Error Unknown type ");
        return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
}

bool CZoTrg::overTheEvent(const std::string& path) const {
    // The export would replace the event it reads, losing it for a copy.
    if (!m_reader.IsTheFileAt(path)) return false;
    LUMO_TRACE(1, "CTrgMain::Export Error %s is the event file itself", path.c_str());
    return true;
}

HRESULT CZoTrg::exportAvi(bool motionJpeg, const std::string& path, LONG count) {
    // A film of no frames is no export: nothing is written.
    if (count <= 0) {
        LUMO_TRACE(1, "CTrgMain::Export Error no frames to export (%ld)", long(count));
        return code(ZO_PLAYENG_ERR_ARGUMENT);
    }
    TrgJpegEncoder encoder;
    if (motionJpeg && !encoder.Ready()) {
        LUMO_TRACE(1, "CTrgMain::ExportToMJPEGAvi OpenEncoder failed");
        return code(ZO_PLAYENG_ERR_ENCODER);
    }
    HRESULT rate = S_OK;
    // The AVI rate follows the event's own timing, at least 1 fps; a failed header sum falls back
    // to 5.
    const int framesPerSecond = int(std::clamp(AutomaticRate(&rate), 1.0, 1000.0));
    HRESULT hr = code(ZO_PLAYENG_ERR_NOT_READY);
    // Each snapshot the file holds is read once, in time order: the export
    // ends after the latest one however many frames are asked for (a damaged
    // header may count more than the file holds), and at a snapshot it read
    // before (a damaged file whose snapshots come round elsewhere).
    std::unordered_set<std::uint64_t> read;
    bool readThrough = false;
    // readNext refuses once the latest snapshot has been read or when the next offset was seen
    // before; otherwise it decodes one snapshot into hr.
    const auto readNext = [&] {
        if (readThrough || !read.insert(m_reader.NextOffset()).second) return false;
        hr = seekNext();
        readThrough = m_reader.ReadTheLatest();
        return true;
    };
    // The first picture: a decoder that needs more data is fed on, up to the
    // event's latest snapshot.
    while (hr == code(ZO_PLAYENG_ERR_NOT_READY) && readNext()) {
    }
    // Example: if every snapshot is read without the decoder giving a picture, hr is still
    // NOT_READY and is returned here, before any file is opened.
    if (FAILED(hr)) {
        LUMO_TRACE(1, "CTrgMain::ExportToRGB Read next frame failed");
        return hr;
    }
    // Width and height come from the first decoded picture, and the writer keeps that size for
    // every frame.
    const auto* image = reinterpret_cast<const BITMAPINFOHEADER*>(m_image.data());
    platform::avi::AviWriter writer;
    std::string error;
    if (!writer.Open(path, motionJpeg ? platform::avi::Compressor::MotionJpeg : platform::avi::Compressor::Uncompressed,
                     image->biWidth, image->biHeight, framesPerSecond, &error)) {
        LUMO_TRACE(1, "CTrgMain:: ExportToRGB Error Open export open: %s", error.c_str());
        return code(ZO_PLAYENG_ERR_AVI_OPEN);
    }
    std::vector<BYTE> jpeg;
    bool endedEarly = false;  // the file had no snapshot left to read
    for (LONG written = 0; written < count; ++written) {
        if (motionJpeg) {
            if (!encoder.Encode(image, imageBytes(), kJpegQuality, jpeg)) {
                LUMO_TRACE(1, "CTrgMain::ExportToMJPEGAvi m_pIEncoder->GetData() failed");
                return code(ZO_PLAYENG_ERR_ENCODE);  // the writer drops the file
            }
        }
        // The encoder's output starts with a bitmap header, which is skipped so only the JPEG
        // bytes go into the AVI.
        const bool ok = motionJpeg ? writer.WriteJpeg(jpeg.data() + kHeaderBytes, jpeg.size() - kHeaderBytes, &error)
                                   : writer.WriteImage(image, imageBytes(), &error);
        if (!ok) {
            // A frame that cannot be written ends the export, with no file.
            LUMO_TRACE(1, "CTrgMain:: ExportToRGB Error export Write: %s", error.c_str());
            return code(ZO_PLAYENG_ERR_AVI_WRITE);
        }
        // The last requested frame ends the loop before another read, so count frames are written
        // when the file holds enough. A NOT_READY read writes the previous picture again.
        if (written + 1 == count) break;
        if (!readNext()) {
            endedEarly = true;
            break;
        }
        if (hr == code(ZO_PLAYENG_ERR_NOT_READY)) {
            LUMO_TRACE(1, "CTrgMain::ExportToRGB Readnextframe() Failed Frame Not ready");
        } else if (FAILED(hr)) {
            LUMO_TRACE(1, "CTrgMain::ExportToRGB Read next frame failed");
            // Another decode failure ends the loop; the AVI is still closed, and that failure is
            // returned at the end.
            break;
        }
    }
    if (!writer.Close(&error)) {
        LUMO_TRACE(1, "CTrgMain:: ExportToRGB Error export Write: %s", error.c_str());
        return code(ZO_PLAYENG_ERR_AVI_WRITE);
    }
    // A damaged file ends before its header's count: the file keeps the
    // pictures it held, and the export is no success.
    if (endedEarly && m_reader.Damaged()) {
        LUMO_TRACE(1, "CTrgMain::ExportToRGB the event file is damaged: it holds %lu of its %lu frames",
                   static_cast<unsigned long>(m_reader.HeldFrames()),
                   static_cast<unsigned long>(m_reader.CountedFrames()));
        return code(ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
    }
    // An undamaged event that ends before count is a success: the AVI holds as many frames as the
    // event did.
    return hr == code(ZO_PLAYENG_ERR_NOT_READY) ? S_OK : hr;
}

HRESULT CZoTrg::exportJpeg(const std::string& path) {
    TrgJpegEncoder encoder;
    if (!encoder.Ready()) {
        LUMO_TRACE(1, "CTrgMain::ExportToJpegImage OpenEncoder failed");
        return code(ZO_PLAYENG_ERR_ENCODER);
    }
    // Exports the picture now in m_image, which needs a decoded image and a snapshot header with a
    // valid, nonzero sum.
    const DWORD sum = CTrgReader::SnapshotSum(m_reader.Snapshot());
    if (!m_haveImage || sum == 0 || sum != m_reader.Snapshot().dwChkSum) {
        LUMO_TRACE(1, "CTrgMain::ExportToJpegImage GetFrameInfo failed");
        return code(ZO_PLAYENG_ERR_SNAPSHOT_HEADER);
    }
    std::vector<BYTE> jpeg;
    if (!encoder.Encode(reinterpret_cast<const BITMAPINFOHEADER*>(m_image.data()), imageBytes(), kJpegQuality, jpeg)) {
        LUMO_TRACE(1, "CTrgMain::ExportToJpegImage m_pIEncoder->AddImage() failed");
        return code(ZO_PLAYENG_ERR_ENCODE);
    }
    // Only the JPEG bytes after the encoder's bitmap header reach the file.
    if (!writeWhole(path, std::string_view(reinterpret_cast<const char*>(jpeg.data()) + kHeaderBytes,
                                           jpeg.size() - kHeaderBytes))) {
        LUMO_TRACE(1, "CTrgMain::ExportToJpegImage SaveJpegImage Failed");
        return code(ZO_PLAYENG_ERR_JPEG_FILE);
    }
    return S_OK;
}
