/*
 * Implements the CCommon helpers and the free functions declared beside it: the wire checksum over
 * the reflected CRC-32 table, case-blind searches, path and field splitting, clipboard file names,
 * message and string hooks, a font description, path shortening for a window and H.263 header
 * tests. The presenter and string loader are process-wide and share one mutex. Each use copies the
 * current hook under the lock and calls the copy outside it, so a hook may call the setters again
 * without deadlocking the non-recursive mutex. Apart from the hooks, only IsKeyFrameH263 keeps
 * state: the time of the last key frame.
 */
#include "trennick/link/common_base.h"

#include "platform/file_exception.h"
#include "trennick/link/link_trace.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

constexpr const std::array<DWORD, 256>& kCrcTable = wire_checksum_detail::kTable;
static_assert(kCrcTable[1] == 0x77073096u);

std::mutex g_hooksLock;
MessagePresenter g_presenter;
StringLoader g_loader;

DWORD tickMs() {
    using namespace std::chrono;
    // Milliseconds of the steady clock cut to 32 bits. Differences taken in unsigned arithmetic
    // stay right across the wrap.
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

CCommon::CCommon() = default;
CCommon::~CCommon() = default;

DWORD CCommon::UpdateCrc32(DWORD sum, BYTE byte) {
    // Returns only the step; WireChecksum and WireChecksumSum add it to the running sum instead of
    // assigning it.
    return kCrcTable[(sum ^ byte) & 0xFF] ^ (sum >> 8);
}

LONG WireChecksum(std::span<const BYTE> bytes) {
    // The same sum as WireChecksumSum. The step table is linear over GF(2)
    // (a CRC table: row a ^ b is row a ^ row b), so the row of (sum ^ byte)
    // is the sum's row ^ the byte's row: the byte's look-up leaves the chain
    // from one sum to the next, which then holds only the sum's own look-up,
    // an exclusive or and the addition.
    DWORD sum = 0xFFFFFFFFu;
    for (const BYTE b : bytes) sum += kCrcTable[sum & 0xFF] ^ kCrcTable[b] ^ (sum >> 8);
    // The 32-bit sum is reinterpreted as signed, matching the LONG form in which check headers are
    // compared.
    return static_cast<LONG>(sum);
}

LONG CCommon::FindStringNoCase(std::string_view pattern, std::string_view text) {
    if (pattern.size() > text.size()) {
        return -1;
    }
    return FindDataNoCase(reinterpret_cast<const BYTE*>(pattern.data()),
                          reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(pattern.size()), static_cast<DWORD>(text.size()));
}

LONG CCommon::FindDataNoCase(const BYTE* pattern, const BYTE* buffer, DWORD patternLength,
                             DWORD bufferLength) {
    UpperCase upper;
    // A fresh upper-case table for each call. Callers that search one buffer many times pass their
    // own table to the overload below.
    return FindDataNoCase(pattern, buffer, patternLength, bufferLength, upper);
}

LONG CCommon::FindDataNoCase(const BYTE* pattern, const BYTE* buffer, DWORD patternLength,
                             DWORD bufferLength, UpperCase& upper) {
    // Null input, or a buffer shorter than the pattern, gives -1. An empty pattern matches at 0.
    if (pattern == nullptr || buffer == nullptr || bufferLength < patternLength) {
        return -1;
    }
    if (patternLength == 0) {
        return 0;
    }
    const int first = upper(pattern[0]);
    // Every start at which the whole pattern still fits is tried, which keeps buffer[i + k] in
    // range. Example: pattern "ab" in "xAB" fails at i = 0, then at i = 1 matches 'A' and 'B', so
    // k reaches 2 and 1 is returned.
    for (DWORD i = 0; i + patternLength <= bufferLength; ++i) {
        if (upper(buffer[i]) != first) {
            continue;
        }
        DWORD k = 1;
        while (k < patternLength && upper(buffer[i + k]) == upper(pattern[k])) {
            ++k;
        }
        if (k == patternLength) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

DWORD CCommon::MoveBytes(void* destination, const void* source, DWORD length) {
    // With a length of 0, memmove is not called, so null pointers are accepted in that case.
    if (length != 0) {
        std::memmove(destination, source, length);
    }
    return length;
}

// Example: "C:\dir\name.tar.gz" gives drive "C:", folder "\dir\", base "name" and extension
// ".tar". The base ends at the first dot, and the extension keeps that dot plus at most three
// characters. Asking for kBaseName | kExtension therefore gives "name.tar".
std::string CCommon::GetFileNameFromPath(std::string_view path, UINT parts) {
    std::string_view drive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    std::string_view folder;
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) {
        folder = path.substr(0, slash + 1);
        path.remove_prefix(slash + 1);
    }
    std::string_view base = path;
    std::string_view extension;
    const auto dot = path.find('.');
    if (dot != std::string_view::npos) {
        base = path.substr(0, dot);
        extension = path.substr(dot, 4);  // the dot and at most 3 characters
    }
    std::string out;
    if (parts & kDrive) out += drive;
    if (parts & kFolder) out += folder;
    if (parts & kBaseName) out += base;
    if (parts & kExtension) out += extension;
    return out;
}

int CCommon::SplitFields(std::string_view text, std::vector<std::string>& fields, int maxCount,
                         char separator) {
    fields.clear();
    if (maxCount <= 0) {
        return 0;
    }
    if (separator == 0) {
        separator = ';';
    }
    // Stops one short of maxCount so the last field takes the rest, separators included. Example:
    // "a;b;c" with maxCount 2 gives "a" and "b;c". Empty text gives one empty field.
    while (static_cast<int>(fields.size()) < maxCount - 1) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        fields.emplace_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.emplace_back(text);
    return static_cast<int>(fields.size());
}

std::string CCommon::GetDateTimeStamp(bool longForm) {
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = locale.toString(now.date(), longForm ? QLocale::LongFormat : QLocale::ShortFormat) +
                         QStringLiteral("  ") + locale.toString(now.time(), QLocale::ShortFormat);
    std::string out = text.toStdString();
    // At most 255 bytes of the formatted text are kept.
    if (out.size() > 255) {
        out.resize(255);
    }
    return out;
}

bool CCommon::ShellOpen(const std::string& path) {
    // True only means xdg-open started; whether it opened the file is not known here.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(path)});
}

namespace {
struct ClipboardName {
    UINT format;
    const char* name;
};
// Formats 1 to 12 and 129 to 131 have names of their own; any other format maps to the private
// name.
constexpr ClipboardName kClipboardNames[] = {
    {1, "Text.clp"},     {2, "bitmap.clp"},   {3, "MFPict.clp"},  {4, "Sylk.clp"},
    {5, "DIF.clp"},      {6, "Tiff.clp"},     {7, "OemText.clp"}, {8, "DIB.clp"},
    {9, "palette.clp"},  {10, "pendata.clp"}, {11, "riff.clp"},   {12, "wave.clp"},
    {129, "DSPTEXT.clp"}, {130, "DSPBIT.clp"}, {131, "DMETPICT.clp"},
};
constexpr const char* kPrivateClipboardName = "private.clp";
}  // namespace

std::string CCommon::AppendClipboardFileName(UINT clipboardFormat) {
    for (const auto& entry : kClipboardNames) {
        if (entry.format == clipboardFormat) {
            return entry.name;
        }
    }
    return kPrivateClipboardName;
}

UINT CCommon::GetClipboardFormatOfFile(std::string_view fileName) {
    // The whole name of the file, the last component of its path, is the
    // clipboard file's name in any capitals: "Text.clpx" or "Text.clp.bak"
    // is an ordinary file.
    const std::size_t slash = fileName.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    for (const auto& entry : kClipboardNames) {
        // Equal lengths plus a match at index 0 means the whole name equals the entry ignoring
        // case. Example: "dib.CLP" gives format 8.
        if (name.size() == std::strlen(entry.name) && FindStringNoCase(entry.name, name) == 0) {
            return entry.format;
        }
    }
    return 0;
}

void CCommon::setMessagePresenter(MessagePresenter presenter) {
    std::lock_guard lock(g_hooksLock);
    g_presenter = std::move(presenter);
}

void CCommon::setStringLoader(StringLoader loader) {
    std::lock_guard lock(g_hooksLock);
    g_loader = std::move(loader);
}

std::string CCommon::loadString(UINT stringId) {
    StringLoader loader;
    {
        std::lock_guard lock(g_hooksLock);
        loader = g_loader;
    }
    return loader ? loader(stringId) : std::string();
}

int CCommon::ShowMessage(UINT stringId, UINT flags, ...) {
    // With messages switched off, the text is only traced, the presenter is never called and 0
    // comes back.
    if (!m_nEnableMessage) {
        trennick::linkTrace(5, "CCommon::ShowMessage() m_nEnableMessage = FALSE");
        return 0;
    }
    const std::string format = loadString(stringId);
    char text[1024] = {};
    // An unknown string resource leaves the text empty, but it is still passed to the presenter.
    // vsnprintf cuts a longer result to 1023 bytes.
    if (!format.empty()) {
        va_list args;
        va_start(args, flags);
        std::vsnprintf(text, sizeof text, format.c_str(), args);
        va_end(args);
    }
    return present(stringId, flags, text);
}

int CCommon::ShowText(const std::string& text, UINT flags) {
    if (!m_nEnableMessage) {
        trennick::linkTrace(5, "CCommon::ShowText() m_nEnableMessage = FALSE");
        return 0;
    }
    return present(0, flags, text);
}

int CCommon::present(UINT stringId, UINT flags, const std::string& text) {
    MessagePresenter presenter;
    {
        std::lock_guard lock(g_hooksLock);
        presenter = g_presenter;
    }
    // Without a presenter, 0 is returned, the same value as when messages are switched off.
    return presenter ? presenter(stringId, flags, text) : 0;
}

CCommon::LanguageFont CCommon::CreateLanguageFont(int height, bool bold) {
    LanguageFont font;
    font.face = loadString(311);
    if (height != 0) {
        font.height = height;
    } else {
        const std::string text = loadString(321);
        // The resource is read with atoi, so an empty, non-numeric or non-positive value falls
        // back to 8. Example: "12" gives 12, and "abc" gives 0, then 8.
        const int fromResource = text.empty() ? 0 : std::atoi(text.c_str());
        font.height = fromResource > 0 ? fromResource : 8;
    }
    font.weight = bold ? 700 : 400;
    font.japaneseCharset = QLocale::system().language() == QLocale::Japanese;
    return font;
}

std::string CCommon::CompactPathToWindow(std::string_view path, int widthPx,
                                         const std::function<int(std::string_view)>& measure) {
    std::string shown(path);
    if (!measure || measure(shown) <= widthPx) {
        return shown;
    }
    // Keep the root, then drop one folder after another behind "...".
    constexpr char kSeparator = std::filesystem::path::preferred_separator;
    // Only a leading separator counts as the root. A path without one keeps no root.
    const std::string root = !path.empty() && path.front() == kSeparator ? std::string(1, kSeparator) : std::string();
    std::string_view rest = path.substr(root.size());
    // Each pass drops one more leading component. Example: "/home/u/docs/f.txt" is tried as
    // "/.../u/docs/f.txt", then "/.../docs/f.txt", then "/.../f.txt". A path without a separator
    // skips straight to the loop below.
    for (auto slash = rest.find(kSeparator); slash != std::string_view::npos; slash = rest.find(kSeparator)) {
        rest.remove_prefix(slash + 1);
        shown = root + "..." + kSeparator + std::string(rest);
        if (measure(shown) <= widthPx) {
            return shown;
        }
    }
    // The name alone: its first characters (whole UTF-8 characters) go.
    while (!rest.empty()) {
        std::size_t next = 1;
        while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
        if (next >= rest.size()) break;
        rest.remove_prefix(next);
        shown = "..." + std::string(rest);
        if (measure(shown) <= widthPx) {
            return shown;
        }
    }
    return shown;
}

bool CCommon::IsKeyFrameH263(const BYTE* frame, DWORD length) {
    // In the H.263 picture header, bytes 0 to 2 hold the picture start code, whose last byte also
    // carries two bits of the temporal reference, hence 0x80 to 0x83. Bit 1 of byte 4 is the
    // picture coding type, where 0 means intra.
    if (frame == nullptr || length < 5 || frame[0] != 0 || frame[1] != 0 || frame[2] < 0x80 ||
        frame[2] > 0x83 || (frame[4] & 0x02) != 0) {
        return false;
    }
    const DWORD now = tickMs();
    // Logs the time since the previous key frame (measured from 0 on the first one). Only key
    // frames move m_lastKeyFrameMs.
    trennick::linkTrace(5, "CCommon::IsKeyFrameH263() Keyframe Header -> length=%ld time=%ld pByte[4]=%x \n",
                        static_cast<long>(length), static_cast<long>(now - m_lastKeyFrameMs), frame[4]);
    m_lastKeyFrameMs = now;
    return true;
}

bool CCommon::GetH263SourceFormat(const BYTE* frame, DWORD length, int& format) {
    if (frame == nullptr || length < 5 || frame[0] != 0 || frame[1] != 0 || frame[2] < 0x80 ||
        frame[2] > 0x83) {
        return false;
    }
    // Bits 4 to 2 of byte 4 are the header's source format field. format is left untouched when
    // false is returned.
    format = (frame[4] >> 2) & 7;
    return true;
}

const char* GetFileExceptionText(int cause, std::string* buffer) {
    const char* text = platform::fileCauseText(cause);
    if (buffer != nullptr) {
        *buffer = text;
    }
    return text;
}

void* GlobalMemReAlloc(void* block, std::size_t size) {
    if (block == nullptr) {
        // With no block, size 0 returns nullptr and any other size returns a zeroed block.
        return size == 0 ? nullptr : std::calloc(1, size);
    }
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    // If realloc fails, nullptr comes back and the old block stays allocated, still the caller's
    // to free.
    return std::realloc(block, size);
}

void GlobalMemFree(void* block) {
    std::free(block);
}
