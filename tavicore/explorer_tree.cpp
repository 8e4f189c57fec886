/*
 * Helpers shared by the explorer's window and thread: they map event kinds to tabs and to the
 * stations manager's folder selectors, check station identifiers, order events newest first, and
 * format an event's time span as its tree text.
 */
#include "tavicore/explorer_tree.h"

#include "platform/time_convert.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int ExpTabOfKind(DWORD kind) {
    for (int tab = 0; tab < kExpTabCount; ++tab) {
        // A kind with several bits goes to the first tab sharing any of them: kind 4 shares no bit
        // with 1, 2, 64 or 32 but shares one with 772, so it yields tab 4.
        if ((kExpTabKinds[std::size_t(tab)] & kind) != 0) {
            return tab;
        }
    }
    return 0;
}

DWORD ExpKindOfTab(int tab) {
    return tab >= 0 && tab < kExpTabCount ? kExpTabKinds[std::size_t(tab)] : kExpTabKinds[0];
}

ExpFolderSelectors ExpSelectorsOfKind(DWORD kind) {
    // Only the low 16 bits choose, so 0x10001 is treated like 1; a kind not listed here, including
    // a combination such as 3, gets 999 for both selectors.
    switch (kind & 0xFFFF) {
    case 1: return {1, 1};
    case 2: return {1, 0};
    case 4: return {0, 0};
    case 8: return {1, 1};
    case 16: return {1, 0};
    case 32: return {1, 0};
    case 64: return {1, 1};
    case 128: return {1, 999};
    case 256: return {0, 0};
    case 772: return {0, 0};
    default: return {999, 999};
    }
}

bool ExpIsStationUuid(const char* id) {
    return id != nullptr && platform::uuidFromString(id).has_value();
}

void ExpSortNewestFirst(std::vector<tagEventHeader>& events) {
    // Reversing first and then sorting stably by descending time puts, of two
    // equal times, the one that came second first.
    std::reverse(events.begin(), events.end());
    std::stable_sort(events.begin(), events.end(), [](const tagEventHeader& a, const tagEventHeader& b) {
        return platform::fileTimeValue(a.ftStartTime) > platform::fileTimeValue(b.ftStartTime);
    });
}

std::string ExpEventLabel(const tagEventHeader& header) {
    SYSTEMTIME start{}, end{};
    platform::fileTimeToSystemTime(header.ftStartTime, start);
    platform::fileTimeToSystemTime(header.ftEndTime, end);
    char text[96];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d %.2d/%.2d/%.4d - %.2d:%.2d:%.2d %.2d/%.2d/%.4d", start.wHour,
                  start.wMinute, start.wSecond, start.wDay, start.wMonth, start.wYear, end.wHour, end.wMinute,
                  end.wSecond, end.wDay, end.wMonth, end.wYear);
    return text;
}
