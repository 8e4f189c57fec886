#pragma once
// Reading the older address book file ("data/AddrBook.kiv") that the site book
// imports once: the magic "KEAB" and the version "1000" (in any case), then
// from offset 8 records with no count. A group record is 34 bytes, "0:" and
// the group's name; an entry record is four texts each ended by the byte
// 0x01 (name with its kind prefix "1:", "2:" or "3:", number, two more), and
// belongs to the group before it. Its texts are 8-bit (Windows-1252); the
// entries give them as UTF-8.
//
// The reader stops at the first record it cannot read whole (a group record
// cut short, a text without its end byte or longer than its field, an entry
// before any group): what came before it is kept. Thread-safe (no state).

#include <string>
#include <vector>

namespace tollven {

struct OldBookEntry {
    std::string group;
    int kind = 0;  // 0, 1 or 2, from the prefix "1:", "2:" or "3:"
    std::string name;
    std::string number;
};

// The entries of the book at `path`; none when it cannot be opened or is not
// an address book.
std::vector<OldBookEntry> ReadOldBook(const std::string& path);

}  // namespace tollven
