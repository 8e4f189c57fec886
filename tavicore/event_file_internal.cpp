// Helpers of the event file code: trace, local time, fixed buffers, file I/O.

#include "tavicore/event_file_internal.h"

#include "common/lumo_deb.h"
#include "platform/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace eventfile {

namespace {
// Converts between the local-time tick count stored in event files (100-ns units from 1601) and
// UTC instants or calendar fields. It also gives the event code bounded text copies, whole-buffer
// positional reads and writes, a station-name check, a copy that only appears under its target
// name once complete, and small path and name-pattern helpers. Zone shifts happen only in
// utcToLocalTicks and localTicksToUtc; ticksToSystemTime and systemTimeToTicks move fields with no
// zone. copyFile builds on copyBeside, which builds on pwriteAll. trace is the one gate in front
// of gpLumoDeb for all of them.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochDiffSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
}  // namespace

void trace(int level, const char* format, ...) {
    // The level is tested before any formatting, so a trace that is switched off costs only this
    // call.
    if (!gpLumoDeb->IsLevelOn(level)) {
        return;
    }
    // vsnprintf cuts longer messages at 1023 characters; the text is then passed through "%s" so a
    // '%' inside it is not read as a format a second time.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gpLumoDeb->Trace(level, "%s", line);
}

std::uint64_t localNowTicks() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The realtime clock gives UTC, which utcToLocalTicks shifts by the zone offset in force at
    // that instant.
    return utcToLocalTicks(now.tv_sec, now.tv_nsec);
}

// The offset comes from localtime_r for this very instant, so daylight saving then in force is
// included. Example: 0 s UTC in a zone at +3600 gives localSeconds 3600, then (3600 + 11644473600)
// * 10^7 ticks plus nanoseconds / 100.
std::uint64_t utcToLocalTicks(std::int64_t seconds, long nanoseconds) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    ::localtime_r(&t, &local);
    std::int64_t localSeconds = seconds + local.tm_gmtoff;
    // An instant before 1601 local time cannot be held in unsigned ticks, so it becomes 0.
    if (localSeconds < -kEpochDiffSeconds) {
        return 0;
    }
    // Nanoseconds below whole ticks are dropped by the division: 999 ns adds 9 ticks.
    return std::uint64_t(localSeconds + kEpochDiffSeconds) * kTicksPerSecond +
           std::uint64_t(nanoseconds / 100);
}

// The ticks' fields are read with gmtime_r, which shifts nothing, and then handed to mktime as
// local time, so the machine's zone rules decide which UTC instant they name.
bool localTicksToUtc(std::uint64_t localTicks, std::int64_t* seconds, long* nanoseconds) {
    std::int64_t localSeconds = std::int64_t(localTicks / kTicksPerSecond) - kEpochDiffSeconds;
    time_t asUtc = static_cast<time_t>(localSeconds);
    tm fields{};
    if (::gmtime_r(&asUtc, &fields) == nullptr) {
        return false;
    }
    // -1 lets mktime find out itself whether daylight saving applies to these fields instead of
    // taking a fixed answer.
    fields.tm_isdst = -1;
    time_t utc = ::mktime(&fields);
    // mktime returns -1 both on failure and for a real instant, so -1 counts as failure unless the
    // local seconds themselves are -1.
    if (utc == time_t(-1) && localSeconds != -1) {
        return false;
    }
    *seconds = utc;
    *nanoseconds = long(localTicks % kTicksPerSecond) * 100;
    return true;
}

// Milliseconds come from the ticks left over below one second: 2,345,678 leftover ticks give 234
// ms.
bool ticksToSystemTime(std::uint64_t t, SYSTEMTIME* out) {
    time_t seconds = static_cast<time_t>(std::int64_t(t / kTicksPerSecond) - kEpochDiffSeconds);
    tm fields{};
    // Years past 30827 are refused, the same upper bound systemTimeToTicks accepts, so a value
    // read back can be written again.
    if (::gmtime_r(&seconds, &fields) == nullptr || fields.tm_year + 1900 > 30827) {
        return false;
    }
    out->wYear = WORD(fields.tm_year + 1900);
    out->wMonth = WORD(fields.tm_mon + 1);
    out->wDayOfWeek = WORD(fields.tm_wday);
    out->wDay = WORD(fields.tm_mday);
    out->wHour = WORD(fields.tm_hour);
    out->wMinute = WORD(fields.tm_min);
    out->wSecond = WORD(fields.tm_sec);
    out->wMilliseconds = WORD((t % kTicksPerSecond) / 10'000);
    return true;
}

// The fields are checked by hand because timegm would quietly normalise an impossible date, such
// as 31 April into 1 May; timegm then reads them as UTC, so the ticks keep the fields' wall-clock
// value with no zone shift.
bool systemTimeToTicks(const SYSTEMTIME& st, std::uint64_t* out) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
        return false;
    }
    // Gregorian rule: 2000 is a leap year and 1900 is not, so 29 February 1900 is refused.
    bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    int days = kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0);
    if (st.wDay > days) {
        return false;
    }
    tm fields{};
    fields.tm_year = st.wYear - 1900;
    fields.tm_mon = st.wMonth - 1;
    fields.tm_mday = st.wDay;
    fields.tm_hour = st.wHour;
    fields.tm_min = st.wMinute;
    fields.tm_sec = st.wSecond;
    // Each millisecond adds 10,000 ticks, the inverse of the division in ticksToSystemTime.
    std::int64_t seconds = ::timegm(&fields);
    *out = std::uint64_t(seconds + kEpochDiffSeconds) * kTicksPerSecond +
           std::uint64_t(st.wMilliseconds) * 10'000;
    return true;
}

// Refuses rather than cuts: with size 4, "abc" fits with its terminator and "abcd" does not. A
// null buffer or size 0 is left untouched.
bool copyText(char* out, std::size_t size, std::string_view text) {
    if (out == nullptr || size == 0) {
        return false;
    }
    if (text.size() >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

bool formatText(char* out, std::size_t size, const char* format, ...) {
    if (out == nullptr || size == 0) {
        return false;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so a value of size or more means the text
    // was cut; the partial text is then cleared.
    if (n < 0 || std::size_t(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool preadAll(int fd, void* out, std::size_t bytes, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    // pread may return fewer bytes than asked, so each pass moves the pointer, the offset and the
    // remaining count on by what came back.
    while (bytes > 0) {
        ssize_t n = ::pread(fd, p, bytes, off_t(offset));
        if (n < 0) {
            // An interrupted call is retried with the same arguments.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // 0 means the file ended before the buffer filled; errno 0 tells the caller this apart
        // from an I/O error.
        if (n == 0) {
            errno = 0;
            return false;
        }
        p += n;
        bytes -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool pwriteAll(int fd, const void* in, std::size_t bytes, std::uint64_t offset) {
    const auto* p = static_cast<const char*>(in);
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that takes no bytes would repeat forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        bytes -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool pwritevAll(int fd, const iovec* parts, int count, std::uint64_t offset) {
    // The total is summed first so that progress can be counted in bytes across all pieces.
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += parts[i].iov_len;
    }
    std::size_t done = 0;
    while (done < total) {
        ssize_t n;
        // Only the first attempt is a vector write; after a partial transfer the rest goes out one
        // piece at a time from the byte where the last call stopped.
        if (done == 0) {
            n = ::pwritev(fd, parts, count, off_t(offset));
        } else {
            // Finish a partial vector write piece by piece.
            std::size_t skip = done;
            // Finds the piece holding byte `done`: pieces of 10 and 20 bytes with 13 done give i =
            // 1 and skip = 3, so the next write sends 17 bytes. The walk stays inside the array
            // because done is below the total.
            int i = 0;
            while (skip >= parts[i].iov_len) {
                skip -= parts[i].iov_len;
                ++i;
            }
            n = ::pwrite(fd, static_cast<const char*>(parts[i].iov_base) + skip, parts[i].iov_len - skip,
                         off_t(offset + done));
        }
        // On EINTR the same call is repeated; nothing was counted as done.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            errno = ENOSPC;
        }
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool isSafeStationName(const char* station) {
    if (station == nullptr) {
        return false;
    }
    std::size_t length = ::strnlen(station, MAX_PATH);
    // strnlen stops at MAX_PATH, so an unterminated buffer is never read past that, and a name of
    // that length is refused.
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    std::string_view name(station, length);
    // These two would name the station tree's folder itself or its parent instead of a folder of
    // their own.
    if (name == "." || name == "..") {
        return false;
    }
    // Control characters, DEL, both slashes and the characters reserved in Windows file names are
    // refused, so the name is one folder on either system.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|') {
            return false;
        }
    }
    return true;
}

platform::StagedFile copyBeside(const char* from, const std::string& folder) {
    platform::Fd in(::open(from, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only a regular file is copied; its size from fstat is kept to check the copy against at the
    // end.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    // A name of its own: two copies into one folder at once never share it.
    // Made as any file the user makes: its permissions follow the umask.
    platform::StagedFile staged = platform::StagedFile::create(folder, ".copying.", 0666);
    if (!staged.valid()) {
        return {};
    }
    bool ok = true;
    // The file is read in 64 KiB pieces and each is written at the same offset in the staged file.
    char buffer[1 << 16];
    std::uint64_t offset = 0;
    while (ok) {
        ssize_t n = ::pread(in.get(), buffer, sizeof buffer, off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the file and counts as success; any other failure but EINTR fails the
        // copy.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = pwriteAll(staged.fd(), buffer, std::size_t(n), offset);
        offset += std::uint64_t(n);
    }
    // The staged file is closed before the check so a failing close fails the copy too; the size
    // comparison catches a source that changed length during the copy.
    if (staged.close() != 0 || !ok || offset != std::uint64_t(st.st_size)) {
        return {};
    }
    return staged;
}

bool copyFile(const char* from, const char* to) {
    // Written beside the target and renamed once on the disk, so neither a
    // failed copy nor a power cut leaves half a file under the target's name.
    platform::StagedFile temp = copyBeside(from, folderOf(to));
    if (!temp.valid() || platform::RenameDurably(temp.path(), to) != 0) {
        return false;
    }
    // Records that the staged file now lives under the target's name.
    temp.taken();
    return true;
}

// "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives an empty string, which MakePath takes
// as the current folder.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // "a/b/c.trg" gives "c.trg"; a path ending in '/' gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the first '*' is a wildcard: the text before it must begin the name exactly and the text
// after it must end the name, ignoring ASCII case. "Event_*.trg" matches "Event_12.TRG" but not
// "event_12.trg".
bool matchesPattern(const std::string& name, const std::string& pattern) {
    if (pattern == "*.*" || pattern == "*") {
        return true;
    }
    auto star = pattern.find('*');
    if (star == std::string::npos) {
        return name == pattern;
    }
    std::string head = pattern.substr(0, star);
    std::string tail = pattern.substr(star + 1);
    // Keeps head and tail from overlapping: "Event.trg" has 9 characters, fewer than the 10 that
    // "Event_" and ".trg" need, so it fails here.
    if (name.size() < head.size() + tail.size()) {
        return false;
    }
    auto lower = [](std::string s) {
        for (auto& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = char(c - 'A' + 'a');
            }
        }
        return s;
    };
    // Event folders are written by this system only, but the extension of a
    // received file may come in any case.
    return name.compare(0, head.size(), head) == 0 &&
           lower(name.substr(name.size() - tail.size())) == lower(tail);
}

}  // namespace eventfile
