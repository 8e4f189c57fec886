/*
 * Provides a small in-process COM runtime over the registry layer and dlopen. A class id is
 * resolved through CLSID\{id}\InprocServer32 to a library path, the library is loaded once into a
 * table keyed by that path, and its DllGetClassObject supplies the factory that CoCreateInstance
 * uses; CoFreeUnusedLibraries unloads a library once its DllCanUnloadNow answers S_OK. Server
 * libraries register by writing class, ProgID and type library keys through registerClasses. At
 * start, ensureServersRegistered scans the program's folder and inspects each library's ELF
 * symbols before loading it. It calls DllRegisterServer only where the registry does not already
 * point at that library. A thread must call CoInitialize before CoGetClassObject.
 */
#include "platform/com/com.h"

#include "platform/com/com_ptr.h"
#include "platform/com/com_server.h"
#include "platform/com/server_library_record.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();
using RegisterFn = HRESULT (*)();
using ClassListFn = platform::com::ServerClassList (*)();

// This thread's count of CoInitialize calls. CoGetClassObject checks only that it is not zero.
thread_local int t_initCount = 0;

// Server libraries loaded by CoCreateInstance, by path. They stay loaded until
// CoFreeUnusedLibraries finds them idle.
struct LoadedLibrary {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    // This may be null, and a library without DllCanUnloadNow is then never unloaded.
    CanUnloadNowFn canUnloadNow = nullptr;
};

// Guards the library table in loadServer and CoFreeUnusedLibraries. It is a function-local static,
// so it exists before any caller needs it.
std::mutex& libraryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, LoadedLibrary>& loadedLibraries() {
    static auto* table = new std::map<std::string, LoadedLibrary>;  // lives past exit handlers
    return *table;
}

// Gives an empty string for a missing key, a missing value or a value that is not REG_SZ, so
// callers cannot tell absence from stored empty text.
std::string readDefaultText(platform::HKEY root, const std::string& path, std::string_view name = {}) {
    platform::RegistryKey key;
    if (platform::RegistryKey::open(root, path, platform::KEY_QUERY_VALUE, key) != ERROR_SUCCESS) {
        return {};
    }
    platform::RegistryValue value;
    if (key.readValue(name, value) != ERROR_SUCCESS || value.type != platform::REG_SZ) {
        return {};
    }
    std::string text(value.data.begin(), value.data.end());
    // The stored data carries its terminating NUL, which writeText counts in, and that NUL is cut
    // off here.
    if (auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

// Creates the key if needed. The copy into std::string supplies the terminating NUL that a
// string_view lacks, and size + 1 stores it.
LONG writeText(platform::HKEY root, const std::string& path, std::string_view name, std::string_view text) {
    platform::RegistryKey key;
    LONG rc = platform::RegistryKey::create(root, path, platform::KEY_ALL_ACCESS, key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::string stored(text);
    return key.setValue(name, platform::REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                        DWORD(stored.size() + 1));
}

std::string typeLibraryKey(const platform::com::TypeLibrary& library) {
    return "TypeLib\\" + guidToString(*library.libId);
}

// The class key `classKey` (CLSID\{clsid}) made programmable and tied to its
// type library, and the library registered beside it.
LONG registerTypeLibrary(const std::string& classKey, const platform::com::TypeLibrary& library,
                         const char* libraryPath) {
    // Each step runs only while every earlier one has succeeded, so the first failing code is
    // returned and no later key is written. The Programmable key needs no value, only to exist.
    platform::RegistryKey programmable;
    LONG rc = platform::RegistryKey::create(platform::HKEY_CLASSES_ROOT, classKey + "\\Programmable",
                                            platform::KEY_ALL_ACCESS, programmable);
    const std::string libId = guidToString(*library.libId);
    if (rc == ERROR_SUCCESS) rc = writeText(platform::HKEY_CLASSES_ROOT, classKey + "\\TypeLib", "", libId);
    // The version is always 1.0 and the locale 0; win32 holds the library's path and HELPDIR its
    // folder.
    const std::string version = typeLibraryKey(library) + "\\1.0";
    if (rc == ERROR_SUCCESS) rc = writeText(platform::HKEY_CLASSES_ROOT, version, "", library.description);
    if (rc == ERROR_SUCCESS) rc = writeText(platform::HKEY_CLASSES_ROOT, version + "\\0\\win32", "", libraryPath);
    if (rc == ERROR_SUCCESS) rc = writeText(platform::HKEY_CLASSES_ROOT, version + "\\FLAGS", "", "0");
    const std::string folder = std::filesystem::path(libraryPath).parent_path().string();
    if (rc == ERROR_SUCCESS) rc = writeText(platform::HKEY_CLASSES_ROOT, version + "\\HELPDIR", "", folder);
    return rc;
}

// Falls back to the path as given when it cannot be resolved, for instance when the file is gone.
std::string canonicalPath(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

// Loads (or finds loaded) the server library at path.
HRESULT loadServer(const std::string& path, LoadedLibrary& out) {
    // The lock covers the lookup, dlopen and insertion, so two threads asking for one path load it
    // once.
    std::lock_guard lock(libraryMutex());
    auto& table = loadedLibraries();
    if (auto found = table.find(path); found != table.end()) {
        // The caller gets a copy of the entry, and the table keeps the handle.
        out = found->second;
        return S_OK;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL keeps
    // each server's exports apart, so every server can export DllGetClassObject.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return CO_E_DLLNOTFOUND;
    }
    LoadedLibrary loaded;
    loaded.handle = handle;
    loaded.getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    loaded.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    if (!loaded.getClassObject) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    table[path] = loaded;
    out = loaded;
    return S_OK;
}

// Reads `size` bytes at `offset`; false when the file is shorter.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        // A result of 0 means end of file, so a short file ends the loop with false rather than
        // looping.
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Registration loads a library only to call one entry point, but the library
// stays mapped for the rest of the process (RTLD_NODELETE): unloading a
// library whose code ran leaves thread-local blocks behind that a leak
// checker at exit may read after they are gone.
constexpr int kRegistrationLoadFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

HRESULT callEntry(const std::string& path, const char* entry) {
    void* handle = ::dlopen(path.c_str(), kRegistrationLoadFlags);
    if (!handle) {
        return CO_E_DLLNOTFOUND;
    }
    auto function = reinterpret_cast<RegisterFn>(::dlsym(handle, entry));
    HRESULT hr = function ? function() : CO_E_ERRORINDLL;
    ::dlclose(handle);
    return hr;
}

}  // namespace

std::string guidToString(const GUID& guid) { return platform::uuidToString(guid); }

bool guidFromString(std::string_view text, GUID& guid) {
    auto parsed = platform::uuidFromString(text);
    if (!parsed) {
        return false;
    }
    guid = *parsed;
    return true;
}

int StringFromGUID2(REFGUID guid, char* buffer, int size) {
    std::string text = guidToString(guid);
    // Returns 0 when the buffer cannot hold the text and its NUL; otherwise it returns the count
    // including the NUL.
    if (!buffer || size < int(text.size() + 1)) {
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return int(text.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) {
        return E_INVALIDARG;
    }
    return guidFromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!text || !iid) {
        return E_INVALIDARG;
    }
    // Malformed text gives E_INVALIDARG here, where CLSIDFromString gives CO_E_CLASSSTRING.
    return guidFromString(text, *iid) ? S_OK : E_INVALIDARG;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// S_OK only for a thread's first call, S_FALSE afterwards; the concurrency model argument is
// ignored.
HRESULT CoInitializeEx(void*, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // Extra calls are ignored, so the count never goes below zero.
    if (t_initCount > 0) {
        --t_initCount;
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (t_initCount == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) {
        return REGDB_E_CLASSNOTREG;  // only in-process servers exist
    }
    // The path is read from the registry on every call, but each distinct path is loaded only
    // once.
    std::string path = platform::com::inprocServerPath(clsid);
    if (path.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    LoadedLibrary library;
    if (HRESULT hr = loadServer(path, library); FAILED(hr)) {
        return hr;
    }
    // The server's entry point runs after loadServer has released the lock.
    return library.getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    platform::com::ComPtr<IClassFactory> factory;
    // ComPtr releases the factory when this returns, after CreateInstance has made the object.
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(outer, riid, object);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid || !*progId) {
        return E_INVALIDARG;
    }
    // The ProgID's CLSID subkey holds the id as its default value, as registerClasses writes it.
    std::string text = readDefaultText(platform::HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID");
    if (text.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    return guidFromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(libraryMutex());
    auto& table = loadedLibraries();
    for (auto it = table.begin(); it != table.end();) {
        // Only an explicit S_OK unloads a library. erase returns the next entry, so the walk
        // carries on past removed ones.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

namespace platform::com {

std::string inprocServerPath(REFCLSID clsid) {
    return readDefaultText(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(clsid) + "\\InprocServer32");
}

// Each class gets CLSID\{id} with its description and InprocServer32 with the path and Apartment
// threading. It also gets, when given, its ProgID keys in both directions, its version-independent
// ProgID with CurVer, and its type library. The first failure returns SELFREG_E_CLASS, and keys
// already written for earlier classes stay.
HRESULT registerClasses(const char* libraryPath, std::span<const ServerClass> classes) {
    for (const ServerClass& entry : classes) {
        const std::string id = guidToString(*entry.clsid);
        const std::string key = "CLSID\\" + id;
        LONG rc = writeText(HKEY_CLASSES_ROOT, key, "", entry.description ? entry.description : "");
        if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "", libraryPath);
        if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", "Apartment");
        if (rc == ERROR_SUCCESS && entry.progId) {
            rc = writeText(HKEY_CLASSES_ROOT, key + "\\ProgID", "", entry.progId);
            if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, std::string(entry.progId), "", entry.description ? entry.description : "");
            if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, std::string(entry.progId) + "\\CLSID", "", id);
        }
        if (rc == ERROR_SUCCESS && entry.versionIndependentProgId) {
            const std::string vi = entry.versionIndependentProgId;
            rc = writeText(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID", "", vi);
            if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, vi, "", entry.description ? entry.description : "");
            if (rc == ERROR_SUCCESS) rc = writeText(HKEY_CLASSES_ROOT, vi + "\\CLSID", "", id);
            if (rc == ERROR_SUCCESS && entry.progId) rc = writeText(HKEY_CLASSES_ROOT, vi + "\\CurVer", "", entry.progId);
        }
        if (rc == ERROR_SUCCESS && entry.typeLibrary) rc = registerTypeLibrary(key, *entry.typeLibrary, libraryPath);
        if (rc != ERROR_SUCCESS) {
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

HRESULT unregisterClasses(std::span<const ServerClass> classes) {
    RegistryKey root(HKEY_CLASSES_ROOT);
    for (const ServerClass& entry : classes) {
        // A missing key is fine: unregistering twice is harmless.
        (void)root.deleteSubKey("CLSID\\" + guidToString(*entry.clsid));
        if (entry.progId) (void)root.deleteSubKey(entry.progId);
        if (entry.versionIndependentProgId) (void)root.deleteSubKey(entry.versionIndependentProgId);
        if (entry.typeLibrary) (void)root.deleteSubKey(typeLibraryKey(*entry.typeLibrary));
    }
    (void)root.release();
    return S_OK;
}

// The first listed class with a matching clsid answers through its own getClassObject.
HRESULT getClassObjectFrom(std::span<const ServerClass> classes, REFCLSID clsid, REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    for (const ServerClass& entry : classes) {
        if (*entry.clsid == clsid) {
            return entry.getClassObject(riid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// dladdr names the file that holds `address`, so a server can find its own path from one of its
// symbols. The path is canonical so that it equals the paths ensureServersRegistered compares.
std::string libraryPathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) {
        return {};
    }
    return canonicalPath(info.dli_fname);
}

HRESULT registerServerLibrary(const std::string& path) { return callEntry(path, "DllRegisterServer"); }

HRESULT unregisterServerLibrary(const std::string& path) { return callEntry(path, "DllUnregisterServer"); }

// Reads the ELF file rather than loading it, so no library's constructors run just to learn
// whether it exports DllRegisterServer.
bool isServerLibrary(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Elf64_Ehdr header{};
    // Only 64-bit shared objects pass, with standard-sized section headers numbering 1 to 4096.
    if (!readAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096) {
        return false;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        return false;
    }
    // Caps each symbol and string table at 64 MiB before buffers are sized from the file's own
    // numbers.
    constexpr std::uint64_t kMaxTable = 64u << 20;
    for (const Elf64_Shdr& symbols : sections) {
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size() ||
            symbols.sh_entsize != sizeof(Elf64_Sym) || symbols.sh_size > kMaxTable) {
            continue;
        }
        const Elf64_Shdr& strings = sections[symbols.sh_link];
        if (strings.sh_size > kMaxTable) {
            continue;
        }
        std::vector<Elf64_Sym> table(symbols.sh_size / sizeof(Elf64_Sym));
        // The extra zero byte stops strcmp inside the buffer even when the last name is
        // unterminated.
        std::vector<char> names(strings.sh_size + 1, '\0');
        if (!readAt(fd, symbols.sh_offset, table.data(), table.size() * sizeof(Elf64_Sym)) ||
            !readAt(fd, strings.sh_offset, names.data(), strings.sh_size)) {
            return false;
        }
        for (const Elf64_Sym& symbol : table) {
            // The symbol must be a defined function, not an import of the same name.
            if (symbol.st_name < strings.sh_size && symbol.st_shndx != SHN_UNDEF &&
                ELF64_ST_TYPE(symbol.st_info) == STT_FUNC &&
                std::strcmp(names.data() + symbol.st_name, "DllRegisterServer") == 0) {
                return true;
            }
        }
    }
    return false;
}

int ensureServersRegistered() {
    std::error_code error;
    int registered = 0;
    // The records of the libraries beside the program, read in one go; only
    // the libraries whose record is not current are looked at again.
    std::vector<std::string> stale;
    {
        const RegistryReadBatch reads;
        // A failing directory walk just ends through `error`. Only regular files ending in .so are
        // looked at.
        for (const auto& entry : std::filesystem::directory_iterator(platform::executableFolder(), error)) {
            if (!entry.is_regular_file(error) || entry.path().extension() != ".so") {
                continue;
            }
            std::string path = canonicalPath(entry.path().string());
            if (!ServerLibraryRecord(path).current()) {
                stale.push_back(std::move(path));
            }
        }
    }
    for (const std::string& path : stale) {
        const ServerLibraryRecord record(path);
        if (!isServerLibrary(path)) {
            // A library that is not a server is remembered with no classes, and it is not loaded
            // at all.
            record.remember({});
            continue;
        }
        void* handle = ::dlopen(path.c_str(), kRegistrationLoadFlags);
        // A library that cannot be loaded gets no record, so it is tried again next start.
        if (!handle) {
            continue;
        }
        // Only a library that lists its classes can be checked without calling
        // its registration; one that does not is registered at every start.
        auto list = reinterpret_cast<ClassListFn>(::dlsym(handle, "VelmoorComClasses"));
        const ServerClassList classes = list ? list() : ServerClassList{};
        const std::span<const ServerClass> listed(classes.classes, classes.count);
        auto registeredHere = [&] {
            // Registered means every listed class's InprocServer32 names this very path and every
            // ProgID resolves to some CLSID; an empty list never counts.
            return !listed.empty() && std::all_of(listed.begin(), listed.end(), [&](const ServerClass& c) {
                       return inprocServerPath(*c.clsid) == path &&
                              (!c.progId || !readDefaultText(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CLSID").empty());
                   });
        };
        bool current = registeredHere();
        if (!current) {
            if (auto reg = reinterpret_cast<RegisterFn>(::dlsym(handle, "DllRegisterServer")); reg && SUCCEEDED(reg())) {
                // The count includes every successful DllRegisterServer, even one whose check
                // afterwards still fails.
                ++registered;
                current = registeredHere();
            }
        }
        // A failed check leaves no record, so the library is examined again at the next start.
        if (current) {
            record.remember(listed);
        }
        ::dlclose(handle);
    }
    return registered;
}

}  // namespace platform::com
