#include "tollven/old_book_reader.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <strings.h>

namespace tollven {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kGroupRecordBytes = 34;
constexpr std::size_t kGroupNameChars = 32;
// The longest entry record: the four texts at their longest, each with its
// end byte, and the kind prefix.
constexpr std::size_t kWindowBytes = 897;
constexpr char kFieldEnd = 0x01;
// The longest text of each field, the name's kind prefix not counted.
constexpr std::size_t kFieldChars[4] = {64, 32, 512, 260};

struct EntryRecord {
    int kind = 0;
    std::string texts[4];
    std::size_t bytes = 0;  // what the record takes in the file
};

// The entry record at the start of `window`; nothing when a text lacks its
// end byte or is longer than its field.
std::optional<EntryRecord> splitEntry(std::string_view window) {
    EntryRecord record;
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        const std::size_t end = window.find(kFieldEnd, at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view text = window.substr(at, end - at);
        if (field == 0 && text.size() >= 2 && text[1] == ':' && text[0] >= '1' && text[0] <= '3') {
            record.kind = text[0] - '1';
            text.remove_prefix(2);
        }
        if (text.size() > kFieldChars[field]) return std::nullopt;
        record.texts[field] = std::string(text);
        at = end + 1;
    }
    record.bytes = at;
    return record;
}

}  // namespace

std::vector<OldBookEntry> ReadOldBook(const std::string& path) {
    std::vector<OldBookEntry> entries;
    std::ifstream in(path, std::ios::binary);
    char header[kHeaderBytes] = {};
    if (!in || !in.read(header, sizeof header) || ::strncasecmp(header, "KEAB", 4) != 0 ||
        ::strncasecmp(header + 4, "1000", 4) != 0) {
        return entries;
    }
    std::optional<std::string> group;
    std::size_t offset = kHeaderBytes;
    std::string window(kWindowBytes, '\0');
    for (;;) {
        in.clear();
        in.seekg(std::streamoff(offset));
        in.read(window.data(), std::streamsize(window.size()));
        const std::string_view read(window.data(), std::size_t(in.gcount()));
        if (read.empty()) break;
        if (read.substr(0, 2) == "0:") {
            if (read.size() < kGroupRecordBytes) {
                LUMO_TRACE(1, "[E] ReadOldBook() a group record is cut short at offset %zu", offset);
                break;
            }
            const std::string_view name = read.substr(2, kGroupNameChars);
            group = ansi_text::ToUtf8(name.substr(0, name.find('\0')));
            offset += kGroupRecordBytes;
            continue;
        }
        if (!group) {
            LUMO_TRACE(1, "[E] ReadOldBook() an entry before any group at offset %zu", offset);
            break;
        }
        const std::optional<EntryRecord> record = splitEntry(read);
        if (!record) {
            LUMO_TRACE(1, "[E] ReadOldBook() a malformed entry at offset %zu", offset);
            break;
        }
        OldBookEntry entry;
        entry.group = *group;
        entry.kind = record->kind;
        entry.name = ansi_text::ToUtf8(record->texts[0]);
        entry.number = ansi_text::ToUtf8(record->texts[1]);
        entries.push_back(std::move(entry));
        offset += record->bytes;
    }
    return entries;
}

}  // namespace tollven
