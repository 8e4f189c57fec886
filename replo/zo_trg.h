#pragma once
// CZoTrg: the frame engine (Replo.ZoFrameEng). It opens one event file,
// reads its snapshots in recording order through its own reader, decodes each
// with the decoder its kind needs into its image buffer, paints the picture
// into the client's window, plays the event on a thread of its own at a rate
// with a FrameChanged event per frame, and exports the event as an
// uncompressed or Motion-JPEG AVI file or one JPEG picture.
//
// Bounds: the play period is 1 ms to 10 s whatever the event's times say; an
// AVI's rate is 1 to 1000 frames a second; every size a decoder or the
// encoder gives is checked against the image buffer. An AVI export writes at
// most the frames asked for, each snapshot of the file once, in time order,
// and ends after the latest (it never comes round). An export that cannot
// write a frame stops with its code and leaves no file under the name asked
// for; an AVI export of no frames is refused (ZO_PLAYENG_ERR_ARGUMENT). An
// export to the event file itself, by whichever name, is refused with the
// code of a file that cannot be written (AVI: 20, JPEG: 27), and the event
// stays as it was.
//
// Threads: the client's thread (every method, the hidden window, the event)
// and the play thread (read, decode, paint); one lock guards the reader, the
// decoder and the image between them, and events are never fired on the play
// thread. Failures are the server's result codes (ReploError); nothing throws.
//
// A movie's frames depend on the ones before them: a seek to its first, its
// last or a previous frame decodes it from the movie's earliest frame on, so
// the picture is that frame's own.

#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/message_window.h"
#include "replo/replo_lib.h"
#include "replo/trg_decoder.h"
#include "replo/trg_reader.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class CZoTrg : public platform::com::ComObject<CZoTrg, platform::com::DispatchImpl<CZoTrg, IZoFrameEng>,
                                               platform::com::ConnectionPointContainerImpl<CZoTrg>> {
public:
    static constexpr UINT kMsgFrameShown = 32868;
    static constexpr DWORD kMinPeriodMs = 1;
    static constexpr DWORD kMaxPeriodMs = 10000;
    static constexpr int kJpegQuality = 85;

    CZoTrg();
    ~CZoTrg() override;

    static std::span<const platform::com::DispatchMember<CZoTrg>> dispatchMembers();
    std::span<platform::com::ConnectionPoint* const> connectionPoints() { return m_points; }

    HRESULT Open(LONG window, BSTR path, LONG mode) override;
    HRESULT Close() override;
    HRESULT GetFrameInfo(LONG kind, LONG* a, LONG* b) override;
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT SeekToFrame(LONG type, LONG seek, LONG value) override;
    HRESULT Display() override;
    HRESULT SetPlaySpeed(LONG speed, LONG framesPerSecond) override;
    HRESULT GetPlaySpeed(LONG* framesPerSecond) override;
    HRESULT GetEventInfo(LONG kind, LONG* a, LONG* b) override;
    HRESULT Pause() override;
    HRESULT GetImage(BYTE* buffer, LONG size, BSTR path) override;
    HRESULT Export(LONG format, BSTR path, LONG count) override;

    DWORD PeriodMs() const { return m_periodMs; }
    // The automatic rate of the open event (frames a second, bounded).
    double AutomaticRate(HRESULT* result);

private:
    class HiddenWindow;
    class PlayThread;
    friend class PlayThread;

    HRESULT seekNext();  // with the lock held
    HRESULT seekFirstOrLast(bool last);
    HRESULT seekPrevious();
    // A movie's picture is built on the ones before it: a new decoder is fed
    // every snapshot from the earliest up to the one at `offset`.
    HRESULT replayMovieTo(std::uint64_t offset);
    bool isMovie() const { return m_kind != TrgDecoderKind::Stills; }
    HRESULT seekTrigger();
    // Whether an export to `path` would write over the open event file
    // (traced when it would).
    bool overTheEvent(const std::string& path) const;
    HRESULT exportAvi(bool motionJpeg, const std::string& path, LONG count);
    HRESULT exportJpeg(const std::string& path);
    void playStep();
    void paint();
    DWORD imageBytes() const;
    void fireFrameChanged(const tagEventSnapshot& shown);

    std::mutex m_lock;  // the reader, the decoder and the image
    CTrgReader m_reader;
    std::unique_ptr<TrgDecoder> m_decoder;
    TrgDecoderKind m_kind = TrgDecoderKind::Stills;
    std::vector<BYTE> m_image;  // header and rows, kReploImageCapacity bytes
    bool m_haveImage = false;
    platform::HWND m_window = 0;
    std::atomic<DWORD> m_periodMs{0};  // read by the play thread at each step
    std::unique_ptr<PlayThread> m_player;
    std::unique_ptr<HiddenWindow> m_hidden;
    platform::com::ConnectionPoint m_events{*this, DIID__IZoFrameEngEvents};
    std::array<platform::com::ConnectionPoint*, 1> m_points{&m_events};
};
