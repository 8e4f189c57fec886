#include "platform/ini_hold.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

struct HeldChange {
    std::string file;
    std::string section;
    std::optional<std::string> key;  // none: a null key (the whole section goes)
    std::optional<std::string> value;  // none: a null value (the key goes)
};

const char* text(const std::optional<std::string>& held) { return held ? held->c_str() : nullptr; }
std::optional<std::string> kept(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

struct HeldChanges {
    std::mutex mutex;
    int holds = 0;
    std::vector<HeldChange> changes;
};

HeldChanges& held() {
    static HeldChanges store;
    return store;
}

// One rewrite of the file; when the file refuses it, each change on its own.
void writeNow(std::string_view file, std::span<const IniChange> changes) {
    if (changes.empty() || iniWriteStrings(file, changes)) return;
    for (const IniChange& change : changes) iniWriteStrings(file, std::span(&change, 1));
}

// The kept changes, each file's in one rewrite, the files in the order of
// their first change.
void writeHeld(const std::vector<HeldChange>& all) {
    std::vector<bool> done(all.size(), false);
    for (std::size_t first = 0; first < all.size(); ++first) {
        if (done[first]) continue;
        std::vector<IniChange> changes;
        for (std::size_t i = first; i < all.size(); ++i) {
            if (done[i] || all[i].file != all[first].file) continue;
            done[i] = true;
            changes.push_back({all[i].section, text(all[i].key), text(all[i].value)});
        }
        writeNow(all[first].file, changes);
    }
}

}  // namespace

IniWriteHold::IniWriteHold() {
    std::lock_guard lock(held().mutex);
    ++held().holds;
}

IniWriteHold::~IniWriteHold() {
    std::vector<HeldChange> changes;
    {
        std::lock_guard lock(held().mutex);
        if (--held().holds > 0) return;
        changes.swap(held().changes);
    }
    writeHeld(changes);
}

void iniWriteOrHold(std::string_view file, std::span<const IniChange> changes) {
    {
        std::lock_guard lock(held().mutex);
        if (held().holds > 0) {
            for (const IniChange& change : changes) {
                held().changes.push_back(
                    {std::string(file), std::string(change.section), kept(change.key), kept(change.value)});
            }
            return;
        }
    }
    writeNow(file, changes);
}

}  // namespace platform
