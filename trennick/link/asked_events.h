#pragma once
// AskedEvents: the event files this station asked the connected site for, each
// kept until the file that answers it came. An event the site sends unasked
// (an alarm's) is always a new event, however like one filed already it is;
// only the answer to a request may be one that came before. A request is known
// by the event's kind, adapter, camera and the site's number of it. One owner
// at a time (the link keeps it under its lock); nothing throws.

#include "tavicore/event_file.h"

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

}  // namespace trennick
