#pragma once
// What the fuzz targets share: a private home folder for the fuzzing process
// (VELMOOR_HOME points at it from the first call on; removed at exit), and
// writing an input into a file there.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzzing {

inline const std::string& home() {
    // Kept for the whole run (never destroyed), so the exit handler can use it.
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlm-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        ::setenv("VELMOOR_HOME", pattern.c_str(), 1);
        auto* kept = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(home(), ignored);
        });
        return kept;
    }();
    return *folder;
}

// Replaces the file at `path` (its folders made) with the bytes.
inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace fuzzing
