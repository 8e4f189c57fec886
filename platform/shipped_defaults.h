#pragma once
// Shipped defaults: the files the system ships (modem scripts and the like),
// kept in a "data" folder, and copied into the program folder of the home at
// first start so that the user's copies can be edited and survive updates.
//
// Where the shipped folder is: $VELMOOR_DATA when set, else "data" beside the
// running executable (the build puts the repository's data/ there), else
// "../share/velmoor/data" from the executable's folder.
//
// Safe from any thread; failures are reported by the result, nothing throws.

#include <filesystem>
#include <span>

namespace platform {

// The shipped folder; empty when none exists.
std::filesystem::path shippedDataFolder();

// A file as an earlier release shipped it: its path relative to the shipped
// folder ('/' between folders) and the SHA-256 of its whole content (64
// lower-case hex digits).
struct ShippedBefore {
    const char* relative;
    const char* sha256;
};

// The shipped files that a later release mended, as they were shipped before.
std::span<const ShippedBefore> shippedBefore();

// Copies every shipped file that the program folder does not hold yet (the
// same relative path), creating folders as needed. A file already there is
// left as the user has it, unless its content is byte for byte one that
// `before` names for its path: an untouched copy of an earlier release, which
// the shipped file then replaces. Returns the number of files copied or
// replaced, or -1 when there is no shipped folder or a copy failed.
int installShippedDefaults(std::span<const ShippedBefore> before = shippedBefore());

}  // namespace platform
