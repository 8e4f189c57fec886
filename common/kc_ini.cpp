/*
 * CKcIni keeps only a file name and a section in fixed buffers and hands them to the platform ini
 * functions on each read and write. The character, number and bool getters read raw text through
 * readText, set the default first and convert only non-empty text. The typed writers format a
 * value and go through WriteString, whose null arguments also serve DeleteKey and DeleteSection.
 * The ReadWrite methods chain a getter with the matching writer, so afterwards the file holds the
 * value the getter settled on.
 */
#include "common/kc_ini.h"

#include "platform/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// Copies at most size - 1 characters of text and terminates.
void copyBounded(char* out, std::size_t size, const char* text) {
    // Each caller passes a whole buffer size of at least 1 (GetString checks size > 0 first), so
    // size - 1 does not wrap; memmove also allows text to overlap out.
    std::size_t count = std::min(std::strlen(text), size - 1);
    std::memmove(out, text, count);
    out[count] = '\0';
}

// The value text cut to size - 1 characters; empty when missing.
std::string readText(const char* file, const char* section, const char* key, std::size_t size) {
    std::string text(size, '\0');
    std::size_t n = platform::iniReadString(file, section, key ? key : "", "", text);
    // The zero-filled buffer is trimmed to the count the read reports, so an empty result stands
    // for a missing or empty value.
    text.resize(n);
    return text;
}

// Number conversion with the 32-bit limits of the original platform's atol:
// leading blanks, a sign, decimal digits; out of range gives the nearest limit.
int atol32(const char* text) {
    errno = 0;
    // strtoll stops at the first non-digit: "12abc" gives 12, "abc" gives 0, and "5000000000" is
    // clamped to INT_MAX below.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Hexadecimal digits up to the first other character; more than eight digits
// keep the low 32 bits.
int hexValue(std::string_view text) {
    // Unsigned arithmetic wraps, which keeps the low 32 bits; "ff zz" gives 255, and "0x1A" stops
    // at the 'x' and gives 0.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value = value * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

void CKcIni::SetSection(const char* section) {
    char file[MAX_PATH];
    // Open is given a copy of the name rather than m_fileName, the field it writes.
    std::memcpy(file, m_fileName, sizeof file);
    Open(file, section);
}

void CKcIni::Open(const char* file, const char* section) {
    copyBounded(m_fileName, sizeof m_fileName, file ? file : "");
    copyBounded(m_section, sizeof m_section, section ? section : "");
}

int CKcIni::GetChar(const char* key, char* out, char defaultValue) {
    *out = defaultValue;
    std::string text = readText(m_fileName, m_section, key, 128);
    if (text.empty()) {
        return 0;
    }
    *out = text[0];
    // Returned as unsigned char, so a byte such as 0xE9 gives 233 rather than a negative number.
    return static_cast<unsigned char>(text[0]);
}

int CKcIni::GetInt(const char* key, int* out, int defaultValue) {
    *out = defaultValue;
    std::string text = readText(m_fileName, m_section, key, 128);
    if (text.empty()) {
        return 0;
    }
    *out = atol32(text.c_str());
    // A stored "0" returns 0, just as a missing key does.
    return *out;
}

int CKcIni::GetString(const char* key, char* buffer, int size, const char* defaultValue) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The default may be the caller's buffer itself: keep a copy before the
    // buffer is written.
    std::string_view fallback = defaultValue ? std::string_view(defaultValue) : std::string_view();
    std::string saved(fallback);
    // The buffer holds the default before the read, and the same saved text is also the read's own
    // default.
    copyBounded(buffer, static_cast<std::size_t>(size), saved.c_str());
    return static_cast<int>(platform::iniReadString(m_fileName, m_section, key ? key : "", saved,
                                                    std::span<char>(buffer, static_cast<std::size_t>(size))));
}

int CKcIni::GetHex(const char* key, int* out, int defaultValue) {
    *out = defaultValue;
    std::string text = readText(m_fileName, m_section, key, 32);
    if (text.empty()) {
        return 0;
    }
    *out = hexValue(text);
    return *out;
}

int CKcIni::GetBool(const char* key, int* out, int defaultValue) {
    *out = defaultValue;
    std::string text = readText(m_fileName, m_section, key, 128);
    if (text.empty()) {
        return 0;
    }
    // Only ASCII capitals are folded, so "YES" matches, and so does the "Yes" that WriteBool
    // writes.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (text == "true" || text == "yes" || text == "1") {
        *out = 1;
    } else if (text == "false" || text == "no" || text == "0") {
        *out = 0;
    }
    // Text that matches neither list returns the unchanged default, not 0.
    return *out;
}

BOOL CKcIni::WriteInt(const char* key, int value) {
    char text[16];
    // Sixteen characters hold the longest int, "-2147483648", with its terminator.
    std::snprintf(text, sizeof text, "%d", value);
    return WriteString(key, text);
}

BOOL CKcIni::WriteString(const char* key, const char* text) {
    return platform::iniWriteString(m_fileName, m_section, key, text) ? TRUE : FALSE;
}

BOOL CKcIni::WriteAll(std::span<const platform::IniChange> changes) {
    return platform::iniWriteStrings(m_fileName, changes) ? TRUE : FALSE;
}

BOOL CKcIni::WriteHex(const char* key, int value) {
    char text[16];
    // The unsigned cast writes a negative value as its 32-bit pattern: -1 becomes "FFFFFFFF",
    // which GetHex reads back as -1.
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return WriteString(key, text);
}

BOOL CKcIni::WriteBool(const char* key, int value) { return WriteString(key, value ? "Yes" : "No"); }

int CKcIni::ReadWriteInt(const char* key, int* out, int defaultValue) {
    int result = GetInt(key, out, defaultValue);
    // It is *out that is written, not the text read, so a stored "12abc" becomes "12".
    WriteInt(key, *out);
    return result;
}

int CKcIni::ReadWriteString(const char* key, char* buffer, int size, const char* defaultValue) {
    int result = GetString(key, buffer, size, defaultValue);
    // GetString wrote nothing into an unusable buffer, so nothing is written back from it either.
    if (buffer != nullptr && size > 0) {
        WriteString(key, buffer);
    }
    return result;
}

int CKcIni::ReadWriteHex(const char* key, int* out, int defaultValue) {
    int result = GetHex(key, out, defaultValue);
    WriteHex(key, *out);
    return result;
}

int CKcIni::ReadWriteBool(const char* key, int* out, int defaultValue) {
    int result = GetBool(key, out, defaultValue);
    WriteBool(key, *out);
    return result;
}

BOOL CKcIni::DeleteKey(const char* key) {
    // A null key would remove the whole section; a key removal never does that.
    if (key == nullptr) {
        return FALSE;
    }
    return WriteString(key, nullptr);
}

BOOL CKcIni::DeleteSection() { return WriteString(nullptr, nullptr); }

BOOL CKcIni::DeleteFile() {
    std::filesystem::path path = platform::resolveIniPath(m_fileName);
    Flush();
    std::error_code error;
    // Make it writable first, as a read-only settings file is still ours to delete.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
    // remove gives FALSE both when the file was already gone and when removal failed.
    return std::filesystem::remove(path, error) ? TRUE : FALSE;
}

BOOL CKcIni::Flush() { return platform::iniFlush(m_fileName) ? TRUE : FALSE; }

// At most 259 characters and a terminator are written.
void CKcIni::GetFileName(char* buffer) { copyBounded(buffer, MAX_PATH, m_fileName); }

int CKcIni::HasSection(const char* section) {
    char list[256];
    return static_cast<int>(platform::iniReadSectionText(m_fileName, section ? section : "", list));
}
