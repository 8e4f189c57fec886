// Fuzzes the address book file ("AddrBook.kiv", also as an older program left
// it): the input is loaded as the book, saved, loaded again and saved again.
// The second save must write the very bytes of the first: what a save writes,
// a load reads back whole. An input that is no book the program reads, or a
// book that breaks off or holds a damaged record, is kept aside whole by the
// first save, once.

#include "platform/testing/fuzz_home.h"
#include "trennick/book/addr_book_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads the book at `path` and saves it over itself; its bytes then.
std::string loadAndSave(const std::string& path) {
    trennick::CAddrBookFile book;
    book.SetFileName(path, 0);
    book.Load();
    if (!book.Save()) std::abort();
    return contentOf(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::home() + "/AddrBook.kiv";
    fuzzing::writeFile(path, data, size);
    const std::string first = loadAndSave(path);
    if (loadAndSave(path) != first) std::abort();
    int kept = 0;
    for (const auto& item : std::filesystem::directory_iterator(fuzzing::home())) {
        if (item.path().filename().string().rfind("AddrBook.kiv.unread-", 0) != 0) continue;
        if (++kept > 1 || contentOf(item.path().string()) != std::string(reinterpret_cast<const char*>(data), size)) {
            std::abort();
        }
        std::filesystem::remove(item.path());
    }
    return 0;
}
