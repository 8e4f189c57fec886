/*
 * Reads and writes the text of the activity log. LogLineReader pulls lines from an open file
 * through a buffer that keeps the file offset of each byte, so every line carries where it starts
 * and where the next begins; readLogHeader takes the first eight lines from such a reader and
 * leaves it at the line after them. entryLine builds one fixed-width entry line, which
 * parseEntryLine, lineIndex and fieldLetters take apart again, and loadEventNames reads the event
 * names from log.ini.
 */
#include "scrivane/log_format.h"

#include "common/ansi_text.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "scrivane/scrivane_lib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace scrivane {

// Indexed by event id. These texts are also the keys of [LogNames] in log.ini, so a changed text
// reads as a missing key and loadEventNames writes it anew.
const std::array<const char*, kEventNameCount> kDefaultEventNames = {
    "Setup enter",
    "Setup exit",
    "Setup change",
    "Setup-Identity cofiguration change",
    "Setup-File transfer cofiguration change",
    "Setup-Remote video cofiguration change",
    "Setup-Modem cofiguration change",
    "Setup-General cofiguration change",
    "System arm",
    "System disarm",
    "Connect",
    "Disconnect",
    "System upgrade",
    "Address Book entry add",
    "Address Book entry delete",
    "Address Book entry edit",
    "Users enter",
    "Users exit",
    "Users entry add",
    "Users entry delete",
    "Users entry change",
    "Debriefer enter",
    "Debriefer exit",
    "Debriefer event delete",
    "Debriefer camera delete",
    "Debriefer adapter delete",
    "Debriefer station delete",
    "File transfer enter",
    "File transfer exit",
    "File transfer send",
    "File transfer recieve",
    "Remote camera get snapshot",
    "Camera settings enter",
    "Camera settings exit",
    "Camera settings change",
    "Record start",
    "Record stop",
    "Dial on alarm",
    "Remote settings enter",
    "Remote settings exit",
    "Remote settings upload",
    "Remote settings download",
    "Remote settings sync date&time",
    "User login",
    "User logout",
    "Unattended DOA message",
    "Dial Reason",
};

// The buffer drops its used front and reads one block behind what is left. m_bufferStart moves
// with the drop, so m_bufferStart + i stays the file offset of byte i: with start 0, 512 bytes and
// 300 used, the start becomes 300 and the read goes to offset 512. pread neither uses nor moves
// the descriptor's position.
bool LogLineReader::fill() {
    if (m_eof || m_failed) {
        return false;
    }
    // Drop what was used, then read the next block behind what is left.
    m_buffer.erase(0, m_used);
    m_bufferStart += off_t(m_used);
    m_used = 0;
    const std::size_t kBlock = m_blockBytes;
    std::size_t old = m_buffer.size();
    m_buffer.resize(old + kBlock);
    ssize_t n;
    do {
        n = ::pread(m_fd, m_buffer.data() + old, kBlock, m_bufferStart + off_t(old));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_buffer.resize(old);
        m_failed = true;
        return false;
    }
    m_buffer.resize(old + std::size_t(n));
    if (n == 0) {
        m_eof = true;
        return false;
    }
    return true;
}

bool LogLineReader::next(LogLine& line) {
    for (;;) {
        std::size_t end = m_buffer.find('\n', m_used);
        if (end != std::string::npos || m_eof || m_failed) {
            // Without a line end, a read error ends the walk even with bytes left, while at the
            // end of the file an unfinished remainder becomes the last line.
            if (end == std::string::npos) {
                if (m_failed || m_used >= m_buffer.size()) {
                    return false;
                }
                end = m_buffer.size();  // a last line without a line end
            }
            line.start = m_bufferStart + off_t(m_used);
            std::size_t textEnd = end;
            if (textEnd > m_used && m_buffer[textEnd - 1] == '\r') {
                --textEnd;
            }
            // Only the text is cut to kMaxLineBytes; m_used still moves past the whole line, so
            // start and next give its full extent.
            std::size_t length = std::min(textEnd - m_used, kMaxLineBytes);
            line.text.assign(m_buffer, m_used, length);
            // On a last line without LF, end is the buffer size, and end + 1 would step past the
            // data.
            m_used = std::min(end + 1, m_buffer.size());
            line.next = m_bufferStart + off_t(m_used);
            m_position = line.next;
            return true;
        }
        // kMaxLineBytes * 256 is 1 MiB. The line's text is its first 4096 bytes, and next skips
        // all that is buffered, which bounds how far the buffer grows.
        if (m_buffer.size() - m_used > kMaxLineBytes * 256) {
            // No line end in a megabyte: not a log line; hand it out as one.
            line.start = m_bufferStart + off_t(m_used);
            line.text.assign(m_buffer, m_used, kMaxLineBytes);
            m_used = m_buffer.size();
            line.next = m_bufferStart + off_t(m_used);
            m_position = line.next;
            return true;
        }
        // At the end of the file the loop goes round once more, so the branch above settles the
        // remainder; only a failed read returns here.
        if (!fill() && !m_eof && m_failed) {
            return false;
        }
    }
}

// Reads exactly eight lines and tells a short file from an I/O error. It then returns the code of
// the first check that fails; the numbers are filled in only when every check passes.
int readLogHeader(LogLineReader& reader, LogHeader& header) {
    LogLine line;
    for (std::size_t i = 0; i < kHeaderLines; ++i) {
        if (!reader.next(line)) {
            return reader.failed() ? LEERR_SYSTEM : LEERR_LOGFILE_READ_FAIL;
        }
        header.lines[i] = line.text;
    }
    header.afterHeader = line.next;
    const auto& l = header.lines;
    if (l[0] != kLogStamp) return LEERR_INVALID_LOGSTAMP;
    if (l[1] != kLogVersion) return LEERR_INVALID_VERSION;
    if (l[2].size() > 30) return LEERR_INVALID_LOGNAME;
    if (l[3].size() > 1) return LEERR_INVALID_LOG_TYPE;
    if (l[4].size() > kLastIdMaxChars) return LEERR_INVALID_LAST_ENTRY_ID;
    if (l[5].size() > 10) return LEERR_INVALID_CYC_PARAM1;
    // One character whose number is below 4: "3" passes, "4" fails.
    if (l[6].size() > 1 || std::atoi(l[6].c_str()) >= 4) return LEERR_INVALID_CYCTYPE;
    if (l[7].size() > 10) return LEERR_INVALID_CRC;
    header.logType = SHORT(std::atoi(l[3].c_str()));
    header.lastEntryId = DWORD(std::strtoull(l[4].c_str(), nullptr, 10));
    header.cycleParam = LONG(std::atol(l[5].c_str()));
    header.cycleType = SHORT(std::atoi(l[6].c_str()));
    return LEERR_NOERROR;
}

std::string headerText(const LogHeader& header) {
    std::string text;
    text.reserve(headerTextBytes(header, header.lastEntryId));
    for (std::size_t i = 0; i < kHeaderLines; ++i) {
        text += i == 4 ? std::to_string(header.lastEntryId) : header.lines[i];
        text += "\r\n";
    }
    return text;
}

// Sixteen bytes of line ends, the other seven lines, and the decimal digits of lastEntryId: 0
// counts 1 digit and 1234 counts 4.
std::size_t headerTextBytes(const LogHeader& header, DWORD lastEntryId) {
    std::size_t bytes = 2 * kHeaderLines;  // the line ends
    for (std::size_t i = 0; i < kHeaderLines; ++i) {
        if (i != 4) {
            bytes += header.lines[i].size();
        }
    }
    std::size_t digits = 1;
    for (DWORD rest = lastEntryId / 10; rest != 0; rest /= 10) {
        ++digits;
    }
    return bytes + digits;
}

// Blanks anywhere before the comma are dropped, so " 12 3," gives 123; on false, index is left
// unchanged.
bool lineIndex(std::string_view line, DWORD& index) {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    std::string digits;
    for (char c : line.substr(0, comma)) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.empty() || digits.size() > kLastIdMaxChars ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    index = DWORD(std::strtoull(digits.c_str(), nullptr, 10));
    return true;
}

// The ranges are what four decimal characters hold, sign included: -999 and 9999 fit, -1000 and
// 10000 do not.
bool entryFieldsFit(const EntryFields& fields) {
    auto fits4 = [](SHORT v) { return v >= -999 && v <= 9999; };
    return fits4(fields.eventId) && fits4(fields.status) && fields.flags >= 0 && fields.flags <= 9;
}

namespace {

// Appends the text up to its first NUL and at most `limit` bytes, cut between
// letters, each control character (and comma, when asked) as a blank.
void appendCleaned(std::string& out, std::string_view text, std::size_t limit, bool commaToo) {
    for (char c : ansi_text::CutText(text.substr(0, text.find('\0')), limit)) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (commaToo && c == ',') ? ' ' : c;
    }
}

std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

}  // namespace

// With every field in its width, the six numbers and their commas take at most 38 characters, and
// 38 + 1 + 30 + 1 + 50 is 120, so the resize to 121 only pads.
std::string entryLine(const EntryFields& f) {
    char head[96];
    std::snprintf(head, sizeof head, "%u,%d,%.4d%.2d%.2d,%.2d%.2d%.2d,%d,%d", unsigned(f.index), int(f.eventId),
                  int(f.localTime.wYear), int(f.localTime.wMonth), int(f.localTime.wDay), int(f.localTime.wHour),
                  int(f.localTime.wMinute), int(f.localTime.wSecond), int(f.status), int(f.flags));
    std::string line;
    line.reserve(kEntryLineBytes);
    line = head;
    line += ',';
    // The info is the last field, and parseEntryLine takes everything after the seventh comma, so
    // only the user's commas must go.
    appendCleaned(line, f.user, kUserChars, true);
    line += ',';
    appendCleaned(line, f.info, kInfoChars, false);
    line.resize(kEntryTextChars, ' ');  // never longer: every field is inside its width
    line += "\r\n";
    return line;
}

// The first seven commas split the line, and the eighth field is the rest, commas and all. The
// numeric fields lose their blanks, the user keeps them, and the info loses only its trailing
// padding. On false, fields already filled stay set.
bool parseEntryLine(std::string_view line, ParsedEntry& entry) {
    std::string_view fields[8];
    std::string_view rest = line;
    for (int i = 0; i < 7; ++i) {
        std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            return false;
        }
        fields[i] = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
    }
    fields[7] = rest;
    static constexpr std::size_t kWidths[6] = {10, 4, 8, 6, 4, 1};
    std::string* targets[6] = {&entry.index, &entry.eventId, &entry.date, &entry.time, &entry.status, &entry.flags};
    for (int i = 0; i < 6; ++i) {
        *targets[i] = withoutBlanks(fields[i]);
        if (targets[i]->size() > kWidths[i]) {
            return false;
        }
    }
    if (fields[6].size() > kUserChars) {
        return false;
    }
    entry.user = std::string(fields[6]);
    std::string_view info = fields[7];
    while (!info.empty() && info.back() == ' ') {
        info.remove_suffix(1);
    }
    if (info.size() > kInfoChars) {
        return false;
    }
    entry.info = std::string(info);
    return true;
}

namespace {

// The start of a text before a UTF-8 character cut short at its end, or an
// empty view when the text does not end in one.
std::string_view beforeCutCharacter(std::string_view text) {
    // Walks back over at most three continuation bytes to the lead byte and reads the character's
    // length from it. A text ending in E2 82 lacks one byte of a three-byte character, so the view
    // ends before E2; an ASCII or invalid lead, or a whole character, gives an empty view.
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead == 0) {
        return {};
    }
    --lead;
    const auto first = static_cast<unsigned char>(text[lead]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    return first <= 0xF4 && text.size() - lead < length ? text.substr(0, lead) : std::string_view();
}

}  // namespace

// With width 30, a field of 28 valid bytes holding é followed by E2 82 gives back those 28 bytes;
// any other field goes through ToUtf8 whole.
std::string fieldLetters(std::string_view field, std::size_t width) {
    if (field.size() == width && !ansi_text::IsUtf8(field)) {
        const std::string_view rest = beforeCutCharacter(field);
        const bool restHasLettersBeyondAscii =
            std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (restHasLettersBeyondAscii && ansi_text::IsUtf8(rest)) {
            return std::string(rest);
        }
    }
    return ansi_text::ToUtf8(field);
}

// Keys match without regard to case, and the first match wins. A missing key takes its default as
// its value, and the file is written once, only when something was missing.
std::array<std::string, kEventNameCount> loadEventNames() {
    const std::string file = (platform::programFolder() / "log.ini").string();
    const auto existing = platform::iniReadSection(file, "LogNames");
    std::array<std::string, kEventNameCount> names;
    // The names the file lacks are added in one write of it.
    std::vector<platform::IniChange> missing;
    for (int id = 0; id < kEventNameCount; ++id) {
        const char* key = kDefaultEventNames[std::size_t(id)];
        auto found = std::find_if(existing.begin(), existing.end(),
                                  [&](const platform::IniEntry& e) { return ::strcasecmp(e.key.c_str(), key) == 0; });
        std::string value = found != existing.end() ? found->value : std::string(key);
        if (found == existing.end()) {
            missing.push_back({"LogNames", key, key});
        }
        names[std::size_t(id)] = ansi_text::CutText(value, kEventNameChars);
    }
    if (!missing.empty()) {
        platform::iniWriteStrings(file, missing);
    }
    return names;
}

// Nothing but backslashes changes: logs\a.log becomes logs/a.log.
std::string localLogPath(std::string_view path) {
    std::string local(path);
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

}  // namespace scrivane
