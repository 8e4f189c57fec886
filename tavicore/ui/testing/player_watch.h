#pragma once
// Watches a player window as a user watches it: every new frame its picture
// paints, with the snapshot index and the moment it came. The player runs on
// its own timer; the watch only looks.

#include "tavicore/ui/frm_wnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace uitest {

class PlayerWatch : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    struct Shown {
        DWORD index;
        Clock::time_point at;
    };

    // Starts with the frame the player shows now.
    explicit PlayerWatch(CFrmWnd* player) : m_player(player), m_picture(player->Picture()) {
        m_picture->installEventFilter(this);
        note();
    }
    ~PlayerWatch() override {
        if (m_picture != nullptr) m_picture->removeEventFilter(this);
    }
    PlayerWatch(const PlayerWatch&) = delete;
    PlayerWatch& operator=(const PlayerWatch&) = delete;

    const std::vector<Shown>& Frames() const { return m_shown; }
    std::vector<DWORD> Indexes() const {
        std::vector<DWORD> out;
        for (const Shown& s : m_shown) out.push_back(s.index);
        return out;
    }
    DWORD Last() const { return m_shown.back().index; }
    // Milliseconds from `from` to the arrival of frame `n` of the record.
    long long MsTo(std::size_t n, Clock::time_point from) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_shown.at(n).at - from).count();
    }

    // Runs the event loop until `done` holds; false when `guard` ran out.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + guard;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Until the record holds `count` frames.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        return PumpUntil([&] { return m_shown.size() >= count; }, guard);
    }
    // Runs the event loop for `span`, whatever happens.
    void Pump(std::chrono::milliseconds span) {
        PumpUntil([] { return false; }, span);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) note();
        return false;
    }

private:
    void note() {
        const DWORD index = m_player->GetSnapshotIndex();
        if (m_shown.empty() || m_shown.back().index != index) m_shown.push_back({index, Clock::now()});
    }

    CFrmWnd* m_player;
    QPointer<QWidget> m_picture;  // gone with the player
    std::vector<Shown> m_shown;
};

}  // namespace uitest
