// The events asked of a site: an event that came answers a request of its
// kind, adapter, camera and number, once per request; the oldest requests go
// when too many wait.

#include "trennick/link/asked_events.h"

#include "tavicore/testing/event_test_support.h"

#include <gtest/gtest.h>

using namespace trennick;

namespace {

// The request carries EVENT_TYPE_FROM_REMOTE but every arriving event lacks it, and "the event
// asked for" still answers, so the match is expected to disregard that flag and compare the kind
// without it.
TEST(AskedEvents, AnEventAnswersARequestOfItsKindAdapterCameraAndNumberOnce) {
    struct Case {
        const char* what;
        tagEventHeader came;
        bool answers;
    };
    const tagEventHeader asked = eventtest::key(EVENT_TYPE_AUTOMATIC | EVENT_TYPE_FROM_REMOTE, 1, 2, 7);
    tagEventHeader laterTime = eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, 7);
    // The start time moves by 10000000 units (one second in FILETIME's 100 ns units), yet the case
    // answers, so the start time is not part of the match.
    laterTime.ftStartTime.dwLowDateTime += 10000000;
    const Case cases[] = {
        {"the event asked for", eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, 7), true},
        {"its times in another form", laterTime, true},
        {"another number", eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 2, 8), false},
        {"another camera", eventtest::key(EVENT_TYPE_AUTOMATIC, 1, 3, 7), false},
        {"another adapter", eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 2, 7), false},
        {"another kind", eventtest::key(EVENT_TYPE_MANUAL, 1, 2, 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AskedEvents events;
        events.Add(asked);
        // A matching Take uses the request up, so the repeated Take must fail; a non-matching one
        // leaves the request waiting, which Count shows as 1.
        EXPECT_EQ(events.Take(c.came), c.answers);
        EXPECT_FALSE(events.Take(c.came));
        EXPECT_EQ(events.Count(), c.answers ? 0u : 1u);
    }
    // Asked twice: answered twice.
    AskedEvents twice;
    // Each Add stands for one answer: two Adds of the same key allow exactly two successful Takes,
    // and the third finds nothing.
    twice.Add(asked);
    twice.Add(asked);
    EXPECT_TRUE(twice.Take(asked));
    EXPECT_TRUE(twice.Take(asked));
    EXPECT_FALSE(twice.Take(asked));
}

TEST(AskedEvents, TheOldestRequestsGoWhenTooManyWait) {
    AskedEvents events;
    // kMaxKept + 2 requests numbered from 1 are added, so the two oldest, numbers 1 and 2, are
    // pushed out and numbers 3 through kMaxKept + 2 remain.
    for (DWORD n = 1; n <= AskedEvents::kMaxKept + 2; ++n) events.Add(eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, n));
    EXPECT_EQ(events.Count(), AskedEvents::kMaxKept);
    EXPECT_FALSE(events.Take(eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, 1)));
    EXPECT_FALSE(events.Take(eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, 2)));
    EXPECT_TRUE(events.Take(eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, 3)));
    EXPECT_TRUE(events.Take(eventtest::key(EVENT_TYPE_AUTOMATIC, 0, 0, AskedEvents::kMaxKept + 2)));
    events.Clear();
    EXPECT_EQ(events.Count(), 0u);
}

}  // namespace
