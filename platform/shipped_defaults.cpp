#include "platform/shipped_defaults.h"

#include "platform/folders.h"
#include "platform/replace_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {

// VISCA's camera pick cleared the interface of every camera on the line
// (address 0x88), whatever camera was picked.
constexpr ShippedBefore kShippedBefore[] = {
    {"PtzData/Visca.ini", "4caac3cc55dd0845ebb0f2cb2ee0818233d3a17a82dcd92f34cfe1c2b66e990c"},
};

// The file is one that `before` names for its path, unchanged.
bool shippedBeforeAs(const std::filesystem::path& file, const std::filesystem::path& relative,
                     std::span<const ShippedBefore> before) {
    const std::string name = relative.generic_string();
    bool named = false;
    for (const ShippedBefore& old : before) named = named || name == old.relative;
    if (!named) return false;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in)) return false;
    const std::string digest = hash.result().toHex().toStdString();
    for (const ShippedBefore& old : before) {
        if (name == old.relative && digest == old.sha256) return true;
    }
    return false;
}

}  // namespace

std::span<const ShippedBefore> shippedBefore() { return kShippedBefore; }

std::filesystem::path shippedDataFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (const char* env = std::getenv("VELMOOR_DATA"); env && *env) {
        return fs::is_directory(env, ec) ? fs::path(env) : fs::path();
    }
    const fs::path exe = executableFolder();
    for (const fs::path& candidate : {exe / "data", exe / ".." / "share" / "velmoor" / "data"}) {
        if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
    }
    return {};
}

int installShippedDefaults(std::span<const ShippedBefore> before) {
    namespace fs = std::filesystem;
    const fs::path source = shippedDataFolder();
    if (source.empty()) return -1;
    const fs::path target = programFolder();
    std::error_code ec;
    int copied = 0;
    bool failed = false;
    for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path relative = fs::relative(it->path(), source, ec);
        if (ec) {
            failed = true;
            break;
        }
        const fs::path destination = target / relative;
        if (fs::exists(destination, ec) && !shippedBeforeAs(destination, relative, before)) continue;
        fs::create_directories(destination.parent_path(), ec);
        // Copied whole and on the disk before it takes its name, so that a
        // crash or a power cut never leaves a half file that a later start
        // would take for the user's own.
        if (CopyFileDurably(it->path(), destination) != 0) {
            failed = true;
            continue;
        }
        ++copied;
    }
    if (ec) failed = true;
    return failed ? -1 : copied;
}

}  // namespace platform
