/*
 * Plays and records 16-bit PCM through ALSA or WAV files, and reads WAV files and in-memory WAV
 * images. Every device except the file output owns a DeviceWorker. The caller queues buffers and
 * posts commands under the worker's mutex, and a worker thread takes buffers from the front of the
 * queue, fills or plays them, and hands each back through the WaveDone callback with the lock
 * released. command blocks until the loop clears it, so start, stop and reset have taken effect
 * when they return. File input paces its buffers by the clock; file output writes each buffer at
 * once and rewrites the header's sizes on close.
 */
#include "platform/wave_audio.h"

#include "platform/alsa_library.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// ---- the worker every device runs: a queue of buffers and the commands of
// the owning thread, which waits until the worker has carried them out ----

class DeviceWorker {
public:
    // None means no command is pending; the loop sets it back to None to release the waiting
    // caller.
    enum class Command { None, Start, Stop, Reset };

    explicit DeviceWorker(WaveDone done) : m_done(std::move(done)) {}

    // Buffers are kept by address, so each must stay alive until it is given back.
    void queue(WaveBuffer& buffer) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(&buffer);
        m_wake.notify_all();
    }

    // Hands a command to the worker and waits until it was carried out.
    void command(Command c) {
        std::unique_lock lock(m_mutex);
        m_command = c;
        m_wake.notify_all();
        // Only one command is pending at a time: the caller sleeps until the loop has handled it
        // and given back any buffers it returns.
        m_wake.wait(lock, [&] { return m_command == Command::None; });
    }

    // Sets m_closing under the lock so the loop sees it at its next check, then joins. Buffers
    // still queued are not given back.
    void shutDown() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_wake.notify_all();
        }
        // A worker whose run was never called, such as that of a FileWaveIn whose open failed, has
        // no thread to join.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    template <class Body>
    void run(Body body) {
        // The thread starts at once, so every member the body reads must be set up before run is
        // called.
        m_thread = std::thread(body);
    }

    // Lets callers refuse a buffer that is already queued instead of queueing it twice.
    bool holds(const WaveBuffer& buffer) {
        std::lock_guard lock(m_mutex);
        return std::find(m_queue.begin(), m_queue.end(), &buffer) != m_queue.end();
    }

    // These members are public so that the device loops can wait on them and change the queue
    // under the same lock.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<WaveBuffer*> m_queue;
    Command m_command = Command::None;
    bool m_closing = false;
    WaveDone m_done;

    // Gives the head buffer back (called by the worker without the lock).
    void giveBack(WaveBuffer* buffer) {
        if (m_done) {
            m_done(*buffer);
        }
    }
    // Takes every queued buffer out (under the lock) for giving back.
    std::deque<WaveBuffer*> takeAll() {
        // Swapping empties the queue in one step under the caller's lock; the caller gives the
        // buffers back after unlocking.
        std::deque<WaveBuffer*> all;
        all.swap(m_queue);
        return all;
    }
    // Called with the lock held, after the handled command's buffers were given back, so command
    // returns only once they are back.
    void acknowledge() {
        m_command = Command::None;
        m_wake.notify_all();
    }

private:
    std::thread m_thread;
};

// Capture of either kind: the buffers and commands go to the device's worker.
class QueuedWaveIn : public WaveIn {
public:
    WaveResult addBuffer(WaveBuffer& buffer) override {
        if (worker().holds(buffer)) {
            return WaveResult::StillPlaying;
        }
        // Cleared before queueing, so a buffer handed back by stop or reset without being filled
        // reports no bytes.
        buffer.bytesRecorded = 0;
        worker().queue(buffer);
        return WaveResult::Ok;
    }
    WaveResult start() override { return command(DeviceWorker::Command::Start); }
    WaveResult stop() override { return command(DeviceWorker::Command::Stop); }
    WaveResult reset() override { return command(DeviceWorker::Command::Reset); }

protected:
    virtual DeviceWorker& worker() = 0;

private:
    // Every command reports Ok, because the worker's handling has no result to pass back.
    WaveResult command(DeviceWorker::Command c) {
        worker().command(c);
        return WaveResult::Ok;
    }
};

// Only these four fields are compared; block alignment and byte rate are left out.
bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// Accepts only 16-bit PCM in one or two channels at 1000 to 192000 samples per second, with
// derived fields that agree: stereo at 44100 needs nBlockAlign 4 and nAvgBytesPerSec 176400.
bool usableFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 2 && f.wBitsPerSample == 16 &&
           f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * 2 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// WAV fields are little-endian whatever the machine's byte order.
DWORD readLe32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
WORD readLe16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// ---- file device ----

// The file device's mixer: one volume per line for the whole process.
struct FileMixer {
    std::mutex mutex;
    // Both lines start at 0xFFFF, the top of the file mixer's range.
    LONG record = 0xFFFF;
    LONG playback = 0xFFFF;
};
FileMixer& fileMixer() {
    static FileMixer mixer;
    return mixer;
}

// A WAV file's PCM: the format and where its data lies. Chunks are walked by
// their sizes, each checked against the file, so a cut file ends the data
// where the file ends.
bool readWavHeader(std::FILE* file, WAVEFORMATEX& format, long& dataOffset, DWORD& dataBytes) {
    BYTE riff[12];
    if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    for (;;) {
        BYTE chunk[8];
        if (std::fread(chunk, 1, 8, file) != 8) {
            return false;
        }
        // Each chunk is an 8-byte tag and size; start is where its contents begin.
        const DWORD size = readLe32(chunk + 4);
        const long start = std::ftell(file);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            BYTE f[16];
            // Only the first 16 bytes of fmt are read; the extra bytes of a longer chunk are
            // skipped by its size below.
            if (size < 16 || std::fread(f, 1, 16, file) != 16) {
                return false;
            }
            format = WAVEFORMATEX{readLe16(f), readLe16(f + 2), readLe32(f + 4), readLe32(f + 8),
                                  readLe16(f + 12), readLe16(f + 14), 0};
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk seen before any fmt chunk makes the file unreadable.
            if (!haveFormat) {
                return false;
            }
            std::fseek(file, 0, SEEK_END);
            const long end = std::ftell(file);
            dataOffset = start;
            // The size is cut to the bytes the file holds after start: a chunk claiming 100000
            // bytes with 60000 left gives 60000.
            dataBytes = DWORD(std::min<long long>(size, std::max<long>(0, end - start)));
            std::fseek(file, start, SEEK_SET);
            return true;
        }
        // Chunks are padded to an even size.
        if (std::fseek(file, start + long(size) + long(size & 1), SEEK_SET) != 0) {
            return false;
        }
    }
}

class FileWaveIn final : public QueuedWaveIn {
public:
    FileWaveIn(const WAVEFORMATEX& format, WaveDone done) : m_format(format), m_worker(std::move(done)) {}
    ~FileWaveIn() override { m_worker.shutDown(); }

    // With an empty path no file is opened and capture delivers silence. With a file, its format
    // must match the one asked for, and the worker thread starts only after these checks pass.
    WaveResult open(const std::string& path) {
        if (!path.empty()) {
            m_file.reset(std::fopen(path.c_str(), "rb"));
            WAVEFORMATEX fileFormat{};
            long offset = 0;
            if (!m_file || !readWavHeader(m_file.get(), fileFormat, offset, m_dataLeft)) {
                // A file that cannot be opened gives NoDevice; one that opens but has no readable
                // header gives BadFormat.
                return m_file ? WaveResult::BadFormat : WaveResult::NoDevice;
            }
            if (!sameFormat(fileFormat, m_format)) {
                return WaveResult::BadFormat;
            }
        }
        m_worker.run([this] { loop(); });
        return WaveResult::Ok;
    }

    DeviceWorker& worker() override { return m_worker; }

private:
    // The loop holds the lock except while giving buffers back or filling one. It sleeps on m_wake
    // until a command, a new buffer or closing wakes it.
    void loop() {
        DeviceWorker& w = m_worker;
        std::unique_lock lock(w.m_mutex);
        for (;;) {
            if (w.m_closing) {
                return;
            }
            if (w.m_command != DeviceWorker::Command::None) {
                const auto c = w.m_command;
                std::deque<WaveBuffer*> back;
                // A Start while already running changes nothing, so the clock and the delivered
                // count are not reset.
                if (c == DeviceWorker::Command::Start && !m_running) {
                    m_running = true;
                    m_startTime = Clock::now();
                    m_delivered = 0;
                } else if (c == DeviceWorker::Command::Stop || c == DeviceWorker::Command::Reset) {
                    m_running = false;
                    if (c == DeviceWorker::Command::Reset) {
                        back = w.takeAll();
                    } else if (!w.m_queue.empty()) {
                        back.push_back(w.m_queue.front());
                        w.m_queue.pop_front();
                    }
                }
                lock.unlock();
                for (WaveBuffer* b : back) w.giveBack(b);
                lock.lock();
                w.acknowledge();
                continue;
            }
            // queue and command both notify m_wake, so a wait here ends when there is something to
            // do.
            if (!m_running || w.m_queue.empty()) {
                w.m_wake.wait(lock);
                continue;
            }
            // A sound card gives a buffer back once the time it holds has passed.
            WaveBuffer* buffer = w.m_queue.front();
            // Only whole blocks are delivered: 1000 bytes stay 1000 at a block of 4 and become 996
            // at a block of 6. A buffer smaller than one block goes back with 0 bytes.
            const DWORD bytes = buffer->bufferBytes - buffer->bufferBytes % m_format.nBlockAlign;
            // The buffer is due when every byte delivered since Start, this buffer's included,
            // would have played at the byte rate. At 176400 bytes per second, a first buffer of
            // 17640 bytes is due 100000 µs after Start. Counting from the start time keeps late
            // wake-ups from adding up.
            const auto due = m_startTime + std::chrono::microseconds((m_delivered + bytes) * 1000000ull /
                                                                     m_format.nAvgBytesPerSec);
            if (Clock::now() < due) {
                // On waking, everything is checked again, so a command or closing is handled
                // before the buffer.
                w.m_wake.wait_until(lock, due);
                continue;
            }
            w.m_queue.pop_front();
            lock.unlock();
            // Filling runs without the lock, so the owner can queue buffers meanwhile.
            fill(*buffer, bytes);
            m_delivered += bytes;
            w.giveBack(buffer);
            lock.lock();
        }
    }

    void fill(WaveBuffer& buffer, DWORD bytes) {
        DWORD got = 0;
        // File data is read until it runs out, and the remainder of each buffer is zeroed: with
        // 300 bytes left, a 1000-byte buffer gets 300 bytes of data and 700 zero bytes. A read of
        // 0 ends the data for good.
        if (m_file && m_dataLeft > 0) {
            got = DWORD(std::fread(buffer.data, 1, std::min(bytes, m_dataLeft), m_file.get()));
            m_dataLeft = got == 0 ? 0 : m_dataLeft - got;
        }
        std::memset(buffer.data + got, 0, bytes - got);
        // bytesRecorded counts the whole buffer, even the part that is silence.
        buffer.bytesRecorded = bytes;
    }

    WAVEFORMATEX m_format;
    FilePtr m_file;
    DWORD m_dataLeft = 0;
    bool m_running = false;  // worker's own
    Clock::time_point m_startTime;
    unsigned long long m_delivered = 0;
    DeviceWorker m_worker;
};

// Played bytes go straight into the file and the buffer is given back at once
// (from within write); the header's sizes are written on close.
class FileWaveOut final : public WaveOut {
public:
    FileWaveOut(const WAVEFORMATEX& format, WaveDone done) : m_format(format), m_done(std::move(done)) {}
    // The header's sizes are written as the output is destroyed.
    ~FileWaveOut() override { finish(); }

    WaveResult open(const std::string& path) {
        if (path.empty()) {
            // With an empty path, buffers are taken and given back but nothing is written.
            return WaveResult::Ok;  // played into nothing
        }
        m_file.reset(std::fopen(path.c_str(), "wb"));
        if (!m_file) {
            return WaveResult::NoDevice;
        }
        // A 44-byte header with a data size of 0 takes the place that finish rewrites later.
        return writeHeader() ? WaveResult::Ok : WaveResult::Io;
    }

    WaveResult write(WaveBuffer& buffer) override {
        WaveResult result = WaveResult::Ok;
        if (m_file && buffer.bufferBytes > 0) {
            // Each buffer is flushed as it is written. On a write or flush error, Io is returned
            // and the buffer is not handed back through the callback.
            if (std::fwrite(buffer.data, 1, buffer.bufferBytes, m_file.get()) != buffer.bufferBytes ||
                std::fflush(m_file.get()) != 0) {
                result = WaveResult::Io;
            } else {
                m_dataBytes += buffer.bufferBytes;
            }
        }
        // The callback runs on the caller's own thread, inside write.
        if (result == WaveResult::Ok && m_done) {
            m_done(buffer);
        }
        return result;
    }
    // Nothing is ever pending, so reset has nothing to drop.
    WaveResult reset() override { return WaveResult::Ok; }
    WaveResult volume(DWORD& value) override {
        std::lock_guard lock(fileMixer().mutex);
        // Reports the file mixer's playback value, which every file device shares.
        value = DWORD(fileMixer().playback);
        return WaveResult::Ok;
    }

private:
    bool writeHeader() {
        // Rewrites the header at the file's start with the current data size, then seeks back to
        // the end so later writes append.
        const std::array<BYTE, 44> h = wavFileHeader(m_format, m_dataBytes);
        return std::fseek(m_file.get(), 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), m_file.get()) == 44 &&
               std::fseek(m_file.get(), 0, SEEK_END) == 0;
    }
    void finish() {
        if (m_file) {
            // The result is dropped because finish runs from the destructor.
            writeHeader();
            m_file.reset();
        }
    }

    WAVEFORMATEX m_format;
    WaveDone m_done;
    FilePtr m_file;
    DWORD m_dataBytes = 0;
};

class FileMixerVolume final : public MixerVolume {
public:
    explicit FileMixerVolume(Line line) : m_line(line) {}
    LONG minimum() const override { return 0; }
    LONG maximum() const override { return 0xFFFF; }
    WaveResult get(LONG& value) override {
        std::lock_guard lock(fileMixer().mutex);
        value = m_line == Line::Record ? fileMixer().record : fileMixer().playback;
        return WaveResult::Ok;
    }
    WaveResult set(LONG value) override {
        std::lock_guard lock(fileMixer().mutex);
        (m_line == Line::Record ? fileMixer().record : fileMixer().playback) = std::clamp<LONG>(value, 0, 0xFFFF);
        return WaveResult::Ok;
    }

private:
    Line m_line;
};

// ---- ALSA ----

// The bound ALSA library, once a device or mixer of it is open.
const AlsaLibrary& alsa() { return *alsaLibrary(); }

struct PcmClose {
    void operator()(snd_pcm_t* p) const { alsa().snd_pcm_close(p); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmClose>;
struct MixerClose {
    void operator()(snd_mixer_t* m) const { alsa().snd_mixer_close(m); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerClose>;

PcmPtr openPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& format, WaveResult& result) {
    snd_pcm_t* raw = nullptr;
    // When no ALSA library is bound, the device is reported as missing before anything is opened.
    if (alsaLibrary() == nullptr) {
        result = WaveResult::NoDevice;
        return nullptr;
    }
    // Opened non-blocking: reads and writes return -EAGAIN instead of waiting, and the loop waits
    // with snd_pcm_wait instead.
    if (alsa().snd_pcm_open(&raw, name.c_str(), stream, SND_PCM_NONBLOCK) < 0) {
        result = WaveResult::NoDevice;
        return nullptr;
    }
    PcmPtr pcm(raw);
    // Asks for interleaved 16-bit little-endian samples at the given channels and rate, allows
    // ALSA to resample (the 1), and asks for 200000 µs (0.2 s) of latency. A refusal gives
    // BadFormat, and the PcmPtr closes the handle.
    if (alsa().snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                                  format.nSamplesPerSec, 1, 200000) < 0) {
        result = WaveResult::BadFormat;
        return nullptr;
    }
    result = WaveResult::Ok;
    return pcm;
}

// Capture and playback share one loop: the head buffer is moved between the
// device and memory in steps of up to 40 ms, waiting for the device with a
// short time-out so that commands are taken promptly.
class AlsaDevice {
public:
    AlsaDevice(PcmPtr pcm, const WAVEFORMATEX& format, bool capture, WaveDone done)
        : m_pcm(std::move(pcm)), m_format(format), m_capture(capture), m_worker(std::move(done)) {
        // The thread starts in the constructor; m_worker is declared last, so every member the
        // loop reads is already set.
        m_worker.run([this] { loop(); });
    }
    ~AlsaDevice() { m_worker.shutDown(); }

    DeviceWorker& worker() { return m_worker; }

private:
    void loop() {
        DeviceWorker& w = m_worker;
        // A step is 1/25 of a second of frames with a minimum of 1, so 1764 frames at 44100.
        const snd_pcm_uframes_t step = std::max<DWORD>(1, m_format.nSamplesPerSec / 25);
        std::unique_lock lock(w.m_mutex);
        // Playback runs from the start because it takes no Start command; capture waits for Start.
        if (!m_capture) {
            m_running = true;
        }
        for (;;) {
            if (w.m_closing) {
                return;
            }
            if (w.m_command != DeviceWorker::Command::None) {
                const auto c = w.m_command;
                std::deque<WaveBuffer*> back;
                if (c == DeviceWorker::Command::Start && !m_running) {
                    alsa().snd_pcm_prepare(m_pcm.get());
                    alsa().snd_pcm_start(m_pcm.get());
                    m_running = true;
                } else if (c != DeviceWorker::Command::Start) {
                    // Stop and Reset drop whatever the device holds and prepare it again. Playback
                    // keeps running while capture stops.
                    alsa().snd_pcm_drop(m_pcm.get());
                    alsa().snd_pcm_prepare(m_pcm.get());
                    m_running = !m_capture;
                    // Playback gives back every queued buffer on either command. Capture's Stop
                    // gives back only the head buffer, partly filled or not, and keeps the rest
                    // queued.
                    if (c == DeviceWorker::Command::Reset || !m_capture) {
                        back = w.takeAll();
                    } else if (!w.m_queue.empty()) {
                        back.push_back(w.m_queue.front());
                        w.m_queue.pop_front();
                    }
                    // The next head buffer starts afresh, so bytes already moved into the dropped
                    // one are not counted.
                    m_done = 0;
                }
                lock.unlock();
                for (WaveBuffer* b : back) w.giveBack(b);
                lock.lock();
                w.acknowledge();
                continue;
            }
            if (!m_running || w.m_queue.empty()) {
                w.m_wake.wait(lock);
                continue;
            }
            WaveBuffer* buffer = w.m_queue.front();
            // The device is waited on and data is moved without the lock, so queueing is not held
            // up.
            lock.unlock();
            const DWORD total = buffer->bufferBytes;
            // Only whole frames are moved. With a block of 4, 10 bytes left is 2 frames; 2 bytes
            // left is none, and the buffer counts as finished.
            const DWORD frames = (total - m_done) / m_format.nBlockAlign;
            bool finished = frames == 0;
            // Waits at most 50 ms. On time-out or error nothing moves and the loop goes round, so
            // new commands are taken promptly.
            if (!finished && alsa().snd_pcm_wait(m_pcm.get(), 50) >= 0) {
                const snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(frames, step);
                BYTE* at = buffer->data + m_done;
                const snd_pcm_sframes_t moved =
                    m_capture ? alsa().snd_pcm_readi(m_pcm.get(), at, n) : alsa().snd_pcm_writei(m_pcm.get(), at, n);
                if (moved > 0) {
                    // A short transfer advances m_done by the frames moved; the rest follows on
                    // later passes.
                    m_done += DWORD(moved) * m_format.nBlockAlign;
                } else if (moved < 0 && moved != -EAGAIN) {
                    alsa().snd_pcm_recover(m_pcm.get(), int(moved), 1);
                    if (m_capture) {
                        alsa().snd_pcm_start(m_pcm.get());
                    }
                }
                finished = (total - m_done) / m_format.nBlockAlign == 0;
            }
            lock.lock();
            // Only this thread removes buffers from the queue, so the head checked here is the
            // buffer taken above.
            if (finished && !w.m_queue.empty() && w.m_queue.front() == buffer) {
                w.m_queue.pop_front();
                // Capture reports the bytes recorded; playback reports 0.
                buffer->bytesRecorded = m_capture ? m_done : 0;
                m_done = 0;
                lock.unlock();
                w.giveBack(buffer);
                lock.lock();
            }
        }
    }

    PcmPtr m_pcm;
    WAVEFORMATEX m_format;
    bool m_capture;
    bool m_running = false;  // worker's own
    DWORD m_done = 0;        // bytes of the head buffer moved so far
    DeviceWorker m_worker;
};

class AlsaWaveIn final : public QueuedWaveIn {
public:
    AlsaWaveIn(PcmPtr pcm, const WAVEFORMATEX& format, WaveDone done)
        : m_device(std::move(pcm), format, true, std::move(done)) {}
    DeviceWorker& worker() override { return m_device.worker(); }

private:
    AlsaDevice m_device;
};

class AlsaMixerVolume final : public MixerVolume {
public:
    AlsaMixerVolume(MixerPtr mixer, snd_mixer_elem_t* elem, Line line)
        : m_mixer(std::move(mixer)), m_elem(elem), m_line(line) {
        // The range is read once, when the control is opened; a failed read leaves it 0..0.
        long lo = 0, hi = 0;
        if (line == Line::Record) {
            alsa().snd_mixer_selem_get_capture_volume_range(elem, &lo, &hi);
        } else {
            alsa().snd_mixer_selem_get_playback_volume_range(elem, &lo, &hi);
        }
        m_min = LONG(lo);
        m_max = LONG(hi);
    }
    LONG minimum() const override { return m_min; }
    LONG maximum() const override { return m_max; }
    WaveResult get(LONG& value) override {
        // Pending mixer events are handled first, so a volume changed elsewhere is read as it now
        // stands.
        alsa().snd_mixer_handle_events(m_mixer.get());
        long v = 0;
        // Only the front-left channel is read here, and set below.
        const int rc = m_line == Line::Record
                           ? alsa().snd_mixer_selem_get_capture_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, &v)
                           : alsa().snd_mixer_selem_get_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, &v);
        value = LONG(v);
        return rc < 0 ? WaveResult::Io : WaveResult::Ok;
    }
    WaveResult set(LONG value) override {
        const long v = std::clamp<long>(value, m_min, m_max);
        const int rc = m_line == Line::Record
                           ? alsa().snd_mixer_selem_set_capture_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, v)
                           : alsa().snd_mixer_selem_set_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, v);
        return rc < 0 ? WaveResult::Io : WaveResult::Ok;
    }

private:
    MixerPtr m_mixer;
    snd_mixer_elem_t* m_elem;
    Line m_line;
    LONG m_min = 0;
    LONG m_max = 0;
};

std::unique_ptr<MixerVolume> openAlsaMixer(const std::string& name, MixerVolume::Line line, WaveResult& result) {
    // Every failure below leaves NoDevice; only a control that is found changes it to Ok.
    result = WaveResult::NoDevice;
    snd_mixer_t* raw = nullptr;
    if (alsaLibrary() == nullptr || alsa().snd_mixer_open(&raw, 0) < 0) {
        return nullptr;
    }
    MixerPtr mixer(raw);
    if (alsa().snd_mixer_attach(raw, name.c_str()) < 0 ||
        alsa().snd_mixer_selem_register(raw, nullptr, nullptr) < 0 || alsa().snd_mixer_load(raw) < 0) {
        return nullptr;
    }
    // Record: the microphone, else the last control with a capture volume.
    // Playback: the PCM (wave-out) control, else the master, else the last.
    snd_mixer_elem_t* chosen = nullptr;
    int chosenRank = -1;
    for (snd_mixer_elem_t* e = alsa().snd_mixer_first_elem(raw); e != nullptr; e = alsa().snd_mixer_elem_next(e)) {
        const std::string elemName = alsa().snd_mixer_selem_get_name(e);
        int rank = -1;
        if (line == MixerVolume::Line::Record && alsa().snd_mixer_selem_has_capture_volume(e)) {
            // A capture control whose name contains Mic ranks 2; any other capture control ranks
            // 0.
            rank = elemName.find("Mic") != std::string::npos ? 2 : 0;
        } else if (line == MixerVolume::Line::Playback && alsa().snd_mixer_selem_has_playback_volume(e)) {
            rank = elemName == "PCM" ? 2 : elemName == "Master" ? 1 : 0;
        }
        // A later control of equal rank replaces an earlier one, except at rank 2, where the first
        // one found stays. Master then Speaker (ranks 1 and 0) keeps Master, and Speaker then
        // Headphone (both 0) keeps Headphone.
        if (rank >= 0 && rank >= chosenRank && !(rank == 2 && chosenRank == 2)) {
            chosen = e;
            chosenRank = rank;
        }
    }
    if (chosen == nullptr) {
        return nullptr;
    }
    result = WaveResult::Ok;
    // The element lives in the mixer handle, so both go into the volume object together.
    return std::make_unique<AlsaMixerVolume>(std::move(mixer), chosen, line);
}

class AlsaWaveOut final : public WaveOut {
public:
    AlsaWaveOut(PcmPtr pcm, const WAVEFORMATEX& format, WaveDone done, std::string name)
        : m_device(std::move(pcm), format, false, std::move(done)), m_name(std::move(name)) {}
    WaveResult write(WaveBuffer& buffer) override {
        // A buffer still queued is refused rather than queued twice.
        if (m_device.worker().holds(buffer)) {
            return WaveResult::StillPlaying;
        }
        m_device.worker().queue(buffer);
        return WaveResult::Ok;
    }
    WaveResult reset() override {
        // Drops whatever the device holds and gives back every queued buffer before returning.
        m_device.worker().command(DeviceWorker::Command::Reset);
        return WaveResult::Ok;
    }
    WaveResult volume(DWORD& value) override {
        WaveResult result;
        // The mixer is opened again on each call and closed on return.
        auto control = openAlsaMixer(m_name, MixerVolume::Line::Playback, result);
        LONG v = 0;
        if (!control || (result = control->get(v)) != WaveResult::Ok) {
            return result;
        }
        const LONG span = control->maximum() - control->minimum();
        // Scaled to 0..0xFFFF. For a range of 0..31, a value of 31 gives 0xFFFF and 15 gives 15 ×
        // 65535 / 31 = 31710.
        value = span <= 0 ? 0 : DWORD((long long)(v - control->minimum()) * 0xFFFF / span);
        return WaveResult::Ok;
    }

private:
    AlsaDevice m_device;
    std::string m_name;
};

}  // namespace

namespace {

// A device of either kind in a format it takes; `alsa` makes the ALSA one
// from its open PCM.
template <class Base, class FileDevice, class MakeAlsa>
std::unique_ptr<Base> openDevice(const WaveDevice& device, const WAVEFORMATEX& format, WaveDone done,
                                 WaveResult& result, snd_pcm_stream_t stream, MakeAlsa alsa) {
    // The format is checked before either kind of device is made, so both take only what
    // usableFormat allows.
    if (!usableFormat(format)) {
        result = WaveResult::BadFormat;
        return nullptr;
    }
    if (device.kind == WaveDevice::Kind::File) {
        auto file = std::make_unique<FileDevice>(format, std::move(done));
        result = file->open(device.path);
        // A file device whose open fails is destroyed here.
        return result == WaveResult::Ok ? std::move(file) : nullptr;
    }
    PcmPtr pcm = openPcm(device.alsaName, stream, format, result);
    if (!pcm) {
        return nullptr;
    }
    return alsa(std::move(pcm), std::move(done));
}

}  // namespace

std::unique_ptr<WaveIn> openWaveIn(const WaveDevice& device, const WAVEFORMATEX& format, WaveDone done,
                                   WaveResult& result) {
    return openDevice<WaveIn, FileWaveIn>(device, format, std::move(done), result, SND_PCM_STREAM_CAPTURE,
                                          [&](PcmPtr pcm, WaveDone d) -> std::unique_ptr<WaveIn> {
                                              return std::make_unique<AlsaWaveIn>(std::move(pcm), format, std::move(d));
                                          });
}

std::unique_ptr<WaveOut> openWaveOut(const WaveDevice& device, const WAVEFORMATEX& format, WaveDone done,
                                     WaveResult& result) {
    return openDevice<WaveOut, FileWaveOut>(
        device, format, std::move(done), result, SND_PCM_STREAM_PLAYBACK,
        [&](PcmPtr pcm, WaveDone d) -> std::unique_ptr<WaveOut> {
            // The ALSA name is kept so the mixer can be opened whenever the volume is asked for.
            return std::make_unique<AlsaWaveOut>(std::move(pcm), format, std::move(d), device.alsaName);
        });
}

namespace {

bool readWav(std::FILE* file, WAVEFORMATEX& format, std::vector<BYTE>& samples) {
    long offset = 0;
    DWORD bytes = 0;
    // Any PCM file is accepted here, whatever its sample size or channel count; usableFormat
    // applies only to opening devices.
    if (file == nullptr || !readWavHeader(file, format, offset, bytes) || format.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    samples.resize(bytes);
    // The data size already stops at the file's end, so the read below asks only for bytes that
    // are there.
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(samples.data(), 1, bytes, file) == bytes;
}

}  // namespace

// A 44-byte header with a 16-byte fmt chunk followed directly by data. The RIFF size is the 36
// header bytes after it plus the data, so 1000 data bytes give 1036.
std::array<BYTE, 44> wavFileHeader(const WAVEFORMATEX& format, DWORD dataBytes) {
    std::array<BYTE, 44> h{};
    auto put32 = [&](int at, DWORD v) {
        for (int i = 0; i < 4; ++i) h[std::size_t(at + i)] = BYTE(v >> (8 * i));
    };
    auto put16 = [&](int at, WORD v) {
        h[std::size_t(at)] = BYTE(v);
        h[std::size_t(at + 1)] = BYTE(v >> 8);
    };
    std::memcpy(h.data(), "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, format.wFormatTag);
    put16(22, format.nChannels);
    put32(24, format.nSamplesPerSec);
    put32(28, format.nAvgBytesPerSec);
    put16(32, format.nBlockAlign);
    put16(34, format.wBitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

bool readWavFile(const std::string& path, WAVEFORMATEX& format, std::vector<BYTE>& samples) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    return readWav(file.get(), format, samples);
}

bool readWavImage(const BYTE* image, std::size_t size, WAVEFORMATEX& format, std::vector<BYTE>& samples) {
    if (image == nullptr || size == 0) {
        return false;
    }
    // The image is opened as a read-only memory stream, so files and images share one parser;
    // nothing is written to it.
    FilePtr file(::fmemopen(const_cast<BYTE*>(image), size, "rb"));
    return readWav(file.get(), format, samples);
}

std::unique_ptr<MixerVolume> openMixerVolume(const WaveDevice& device, MixerVolume::Line line, WaveResult& result) {
    // Every file device shares the process-wide file mixer, whatever its path.
    if (device.kind == WaveDevice::Kind::File) {
        result = WaveResult::Ok;
        return std::make_unique<FileMixerVolume>(line);
    }
    return openAlsaMixer(device.alsaName, line, result);
}

}  // namespace platform
