#pragma once
// AskedEvents: the event files this station asked the connected site for, each
// kept until the file that answers it came. An event the site sends unasked
// (an alarm's) is always a new event, however like one filed already it is;
// only the answer to a request may be one that came before. A request is known
// by the event's kind, adapter, camera and the site's number of it. AskedFiles:
// the files of each kind asked for and not yet offered. One owner at a time
// (the link keeps them under its lock); nothing throws.

#include "tavicore/event_file.h"

#include <array>
#include <cstddef>
#include <deque>

namespace trennick {

class AskedEvents {
public:
    // The requests kept at most: the oldest goes first (a request the site
    // answered with "not found" is never taken).
    static constexpr std::size_t kMaxKept = 64;

    void Add(const tagEventHeader& asked);
    // Whether the event that came answers a kept request; that request is then
    // taken (two requests for one event are answered twice).
    [[nodiscard]] bool Take(const tagEventHeader& arrived);
    void Clear() { m_asked.clear(); }
    std::size_t Count() const { return m_asked.size(); }

private:
    struct Key {
        DWORD kind = 0;
        WORD adapter = 0;
        WORD camera = 0;
        DWORD number = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const tagEventHeader& header);
    std::deque<Key> m_asked;
};

// AskedFiles: how many files of each kind this station asked the connected
// station for (an event file or a snapshot, an event list, a settings list,
// the system settings) that it has not offered yet. A caller whose login was
// refused may send only these. One owner at a time (the link keeps it under
// its lock).
class AskedFiles {
public:
    // Requests counted at most of one kind: a site that never answers does
    // not earn a store of offers.
    static constexpr int kMaxKept = 64;

    // A request for a file of `kind` (kFileKindEvent .. kFileKindSystemSettings)
    // went out; other kinds are never asked for.
    void Ask(int kind);
    // Whether a file of `kind` is asked for; one request is then taken.
    [[nodiscard]] bool Take(int kind);
    void Clear() { m_asked.fill(0); }

private:
    std::array<int, 5> m_asked{};
};

}  // namespace trennick
