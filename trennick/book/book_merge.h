#pragma once
// Two instances of the program keep one address book file, and each writes
// the whole book. Before a book changed in a dialog is written, what the
// other instance wrote into the file since this one read it is taken in, so
// that neither instance's changes undo the other's:
//
// - a site it filed that this book has not is filed here, in its group;
// - a site it filed whose name this book gave a site it filed too is filed
//   here as well, after this book's own, unless the two are alike in every
//   text: the book then holds the name twice, and neither site is lost;
// - a site it changed that is here as it was read takes its texts;
// - a site it deleted that is here as it was read goes (one changed here
//   stays: nothing typed is lost);
// - a group it renamed takes the new name here, unless renamed here too (a
//   group is known renamed when its new name holds one of its sites);
// - a group it added is added where it stands in the file, after the group
//   before it there; a group it deleted goes once none of its sites is left
//   here. A group without sites that it renamed is known only as one deleted
//   and one added, and so keeps its place.
//
// Groups and sites are known by their names, without regard to case. Sites
// of one name (both instances filed one, or a book written before names were
// kept apart) are paired up between the books: those alike in every text
// first, the rest by their order.

#include <string>
#include <vector>

namespace trennick {

class CAddrBookFile;

// What was taken in from the other writer: the names of the sites filed or
// changed here, in the order of the file; and, of those, the names that
// both writers filed at once, which the book now holds twice.
struct TakenChanges {
    std::vector<std::string> filedOrChanged;
    std::vector<std::string> heldTwice;
};

// Takes into `mine` what changed from `read` (the file as `mine` read or
// last wrote it) to `now` (the file as it is).
TakenChanges TakeChangesOfAnotherWriter(CAddrBookFile& mine, const CAddrBookFile& read, const CAddrBookFile& now);

}  // namespace trennick
