// velmoor-reg: reads and writes a value of the settings registry of this home,
// so that a person can set what the programs read.
// Usage:
//   velmoor-reg set <key path> <value name> dword <number>
//   velmoor-reg set <key path> <value name> sz <text>
//   velmoor-reg get <key path> <value name>
// A key path lies under the current user unless it begins with the name of
// another root: "HKEY_LOCAL_MACHINE\" (or "HKLM\") for the machine's keys,
// "HKEY_CLASSES_ROOT\" (or "HKCR\"); "HKEY_CURRENT_USER\" (or "HKCU\") names
// the user's. Texts are written with their terminator, as the programs write
// theirs.

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: velmoor-reg set <key path> <value name> dword <number>\n"
                 "       velmoor-reg set <key path> <value name> sz <text>\n"
                 "       velmoor-reg get <key path> <value name>\n"
                 "Key paths are below the current user, such as 'Software\\Quennel\\Gantrel\\Config',\n"
                 "unless they begin with HKEY_LOCAL_MACHINE\\ (HKLM\\), HKEY_CLASSES_ROOT\\ (HKCR\\) or\n"
                 "HKEY_CURRENT_USER\\ (HKCU\\).\n");
    return 2;
}

int fail(const char* what, LONG code) {
    std::fprintf(stderr, "velmoor-reg: %s: %s\n", what, platform::systemMessage(static_cast<DWORD>(code)).c_str());
    return 1;
}

// A key path: its root and the path below it.
struct KeyPath {
    platform::HKEY root = platform::HKEY_CURRENT_USER;
    std::string below;
};

KeyPath keyPath(const std::string& path) {
    struct Root {
        const char* name;
        platform::HKEY root;
    };
    static const Root roots[] = {
        {"HKEY_LOCAL_MACHINE", platform::HKEY_LOCAL_MACHINE}, {"HKLM", platform::HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", platform::HKEY_CURRENT_USER},   {"HKCU", platform::HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", platform::HKEY_CLASSES_ROOT},   {"HKCR", platform::HKEY_CLASSES_ROOT},
    };
    const std::size_t slash = path.find('\\');
    const std::string first = path.substr(0, slash);
    for (const Root& r : roots) {
        if (::strcasecmp(first.c_str(), r.name) == 0) {
            return {r.root, slash == std::string::npos ? std::string() : path.substr(slash + 1)};
        }
    }
    return {platform::HKEY_CURRENT_USER, path};
}

int set(const std::string& path, const std::string& name, const std::string& type, const std::string& text) {
    platform::RegistryKey key;
    const KeyPath where = keyPath(path);
    if (LONG code = platform::RegistryKey::create(where.root, where.below, platform::KEY_ALL_ACCESS, key);
        code != ERROR_SUCCESS) {
        return fail(path.c_str(), code);
    }
    LONG code = ERROR_SUCCESS;
    if (type == "dword") {
        char* end = nullptr;
        const unsigned long number = std::strtoul(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || number > 0xFFFFFFFFul) {
            std::fprintf(stderr, "velmoor-reg: not a number of 32 bits: %s\n", text.c_str());
            return 2;
        }
        const DWORD value = static_cast<DWORD>(number);
        code = key.setValue(name, platform::REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    } else if (type == "sz") {
        code = key.setValue(name, platform::REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    } else {
        return usage();
    }
    return code == ERROR_SUCCESS ? 0 : fail(name.c_str(), code);
}

int get(const std::string& path, const std::string& name) {
    platform::RegistryKey key;
    const KeyPath where = keyPath(path);
    if (LONG code = platform::RegistryKey::open(where.root, where.below, platform::KEY_READ, key);
        code != ERROR_SUCCESS) {
        return fail(path.c_str(), code);
    }
    platform::RegistryValue value;
    if (LONG code = key.readValue(name, value); code != ERROR_SUCCESS) return fail(name.c_str(), code);
    if (value.type == platform::REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), sizeof number);
        std::printf("%lu\n", static_cast<unsigned long>(number));
    } else if (value.type == platform::REG_SZ) {
        const std::string text(value.data.begin(), value.data.end());
        std::printf("%s\n", text.c_str());  // up to the terminator
    } else {
        for (BYTE b : value.data) std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool setting = argc == 6 && std::strcmp(argv[1], "set") == 0;
    const bool getting = argc == 4 && std::strcmp(argv[1], "get") == 0;
    if (!setting && !getting) return usage();
    if (!platform::homeFolderUsable("velmoor-reg")) return 1;
    return setting ? set(argv[2], argv[3], argv[4], argv[5]) : get(argv[2], argv[3]);
}
