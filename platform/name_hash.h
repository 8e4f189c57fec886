#pragma once
// The 32-bit FNV-1a hash of a text: the same value in every run and every
// build, for names that must map to the same slot or folder each time.

#include <cstdint>
#include <string_view>

namespace platform {

inline std::uint32_t nameHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

}  // namespace platform
