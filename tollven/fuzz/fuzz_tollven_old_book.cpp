// Fuzzes the site book's reader of the older address book: the input is the
// file "AddrBook.kiv" that the site book imports once. Every entry read must
// fit the fields of the station record the import stores it in.

#include "nordel/nordel_lib.h"
#include "platform/testing/fuzz_home.h"
#include "tollven/old_book_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::home() + "/data/AddrBook.kiv";
    fuzzing::writeFile(path, data, size);
    const STATION_SHORT_INFO record{};
    for (const tollven::OldBookEntry& entry : tollven::ReadOldBook(path)) {
        if (entry.kind < 0 || entry.kind > 2 || entry.group.size() >= sizeof record.GroupName ||
            entry.name.size() >= sizeof record.StationName || entry.number.size() >= sizeof record.CommPath) {
            std::abort();
        }
    }
    return 0;
}
