/*
 * Runs a worker thread that every 30 ms takes a coded frame from the codec and plays it straight
 * back, or plays frames read from the recording file instead, optionally writes captured frames to
 * that file, and posts the input level to a window. Start acquires hardware, buffer, recording and
 * playback in that order and closes what it opened when a later step fails. Once the thread runs,
 * the thread itself stops and closes the codec as it exits. Stop sets a flag under the mutex and
 * signals the condition variable, which also serves as the thread's timer, then joins the thread
 * and drops the file objects.
 */
#include "parlotun/loop_back.h"

#include "common/lumo_deb.h"

#include <chrono>
#include <new>
#include <sys/resource.h>

namespace parlotun {

CLoopBack::CLoopBack(AudioCodec& codec, WizardSettings settings, platform::HWND levelTarget, UINT levelMessage)
    : m_codec(codec), m_settings(std::move(settings)), m_levelTarget(levelTarget), m_levelMessage(levelMessage) {}

CLoopBack::~CLoopBack() { Stop(); }

CLoopBack::StartResult CLoopBack::Start() {
    // A second Start while the thread runs changes nothing and reports success.
    if (m_thread.joinable()) return StartResult::Started;
    if (!m_codec.DetectHardware()) return StartResult::NoHardware;
    try {
        m_buffer.assign(kMaxFrameBytes, 0);
    } catch (const std::bad_alloc&) {
        return StartResult::NoMemory;
    }
    if (!m_codec.RecordOpen()) return StartResult::NoRecord;
    if (!m_codec.PlaybackOpen()) {
        // Recording is already open, so it is closed again to leave the codec as it was found.
        m_codec.RecordClose();
        return StartResult::NoPlayback;
    }
    m_codec.RecordStart();
    if (m_settings.writeDataToFile != 0) m_writer = std::make_unique<CAudRecordWriter>(m_settings.fileName);
    if (m_settings.readDataFromFile != 0) m_reader = std::make_unique<CAudRecordReader>(m_settings.fileName);
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the lock so that a restart after Stop does not end the new thread at once.
        m_stop = false;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        // No thread will close the codec, so recording is stopped and both sides are closed here.
        m_codec.RecordStop();
        m_codec.PlaybackClose();
        m_codec.RecordClose();
        return StartResult::NoThread;
    }
    return StartResult::Started;
}

void CLoopBack::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread is joined before the writer and reader are reset because the thread still uses
    // them until it ends.
    if (m_thread.joinable()) m_thread.join();
    m_writer.reset();
    m_reader.reset();
}

bool CLoopBack::stopped(DWORD ms) {
    std::unique_lock lock(m_mutex);
    // The predicate makes a Stop end a 30 ms or 100 ms wait early instead of sleeping it out.
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void CLoopBack::run() {
    ::setpriority(PRIO_PROCESS, 0, 5);  // below normal, this thread alone
    std::vector<BYTE> fromFile;
    for (;;) {
        if (stopped(kLoopPeriodMs)) break;
        LONG length = 0;
        bool haveFrame = false;
        if (m_reader == nullptr) {
            // The codec answers 1 when a frame is ready and sets length to its size.
            haveFrame = m_codec.RecordGetFrame(m_buffer.data(), static_cast<LONG>(m_buffer.size()), length) == 1;
            if (haveFrame) ++m_recorded;
        }
        if (haveFrame || m_reader != nullptr) {
            if (haveFrame && m_writer != nullptr) m_writer->Write(m_buffer.data(), static_cast<DWORD>(length));
            if (m_reader != nullptr) {
                if (m_reader->Next(fromFile) == CAudRecordReader::Result::Frame && !fromFile.empty()) {
                    if (m_codec.PlaybackPutFrame(fromFile.data(), static_cast<LONG>(fromFile.size()))) ++m_played;
                }
                // File mode pauses a further 100 ms, so a file frame goes out about every 130 ms.
                if (stopped(kFilePlayPauseMs)) break;
            } else if (m_codec.PlaybackPutFrame(m_buffer.data(), length)) {
                ++m_played;
            }
        }
        // The codec's level is scaled down, for example 6500 / 65 = 100.
        const LONG level = m_codec.RecordSignalLevel() / 65;
        if (m_levelTarget != 0) platform::PostMessage(m_levelTarget, m_levelMessage, static_cast<WPARAM>(level), 0);
    }
    // Runs only after the loop ends, so the codec is closed on the thread that used it.
    m_codec.RecordStop();
    m_codec.PlaybackClose();
    m_codec.RecordClose();
}

}  // namespace parlotun
