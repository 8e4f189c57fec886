/*
 * Measures the decoded picture in an engine's image buffer from its bitmap info header, then hands
 * it out as a copy in the caller's buffer, as a BMP file, or as an owned copy posted to a window.
 * ReploImageBytes sets the length both other functions use.
 */
#include "replo/replo_image.h"

#include "platform/replace_file.h"
#include "replo/replo_lib.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr DWORD kBitmapFileHeaderBytes = 14;
}  // namespace

DWORD ReploImageBytes(const std::vector<BYTE>& image) {
    if (image.size() < kHeaderBytes) return DWORD(image.size());
    BITMAPINFOHEADER h{};
    std::memcpy(&h, image.data(), kHeaderBytes);
    // An all-zero header means nothing was decoded yet, so the whole buffer counts.
    if (h.biSize == 0) return DWORD(image.size());
    // Clamped so a header claiming more than the buffer holds never reads past it; e.g.
    // biSizeImage 76032 gives 40 + 76032 = 76072 bytes.
    return DWORD(std::min<std::size_t>(kHeaderBytes + h.biSizeImage, image.size()));
}

HRESULT ReploCopyImage(const std::vector<BYTE>& image, BYTE* buffer, LONG size, const std::string& path) {
    const DWORD bytes = ReploImageBytes(image);
    // A size of 0 asks for the file only and skips the buffer checks.
    if (size != 0) {
        if (buffer == nullptr || size < 0 || DWORD(size) < bytes) return ReploError(ZO_PLAYENG_ERR_BUFFER_SMALL);
        std::memcpy(buffer, image.data(), bytes);
    }
    if (path.empty()) return S_OK;
    // "BM", the file's size, two reserved words, the rows' offset.
    std::string bmp(kBitmapFileHeaderBytes, '\0');
    const DWORD fileBytes = bytes + kBitmapFileHeaderBytes;
    // 14 + 40 = 54: the rows start right after both headers, with no colour table between.
    const DWORD rowsOffset = kBitmapFileHeaderBytes + kHeaderBytes;
    bmp[0] = 'B';
    bmp[1] = 'M';
    std::memcpy(bmp.data() + 2, &fileBytes, 4);
    std::memcpy(bmp.data() + 10, &rowsOffset, 4);
    bmp.append(reinterpret_cast<const char*>(image.data()), bytes);
    return platform::ReplaceFileContent(path, bmp) == 0 ? S_OK : ReploError(ZO_PLAYENG_ERR_BMP_FILE);
}

void ReploPostPicture(platform::HWND window, const std::vector<BYTE>& image) {
    auto picture = std::make_unique<std::vector<BYTE>>(image.begin(), image.begin() + ReploImageBytes(image));
    if (picture->size() >= kHeaderBytes) {
        const DWORD uncompressed = BI_RGB;
        // Only the compression field changes; the rest of the header and the rows stay as decoded.
        std::memcpy(picture->data() + offsetof(BITMAPINFOHEADER, biCompression), &uncompressed, sizeof uncompressed);
    }
    platform::PostMessageOwned(window, WM_REPLO_PAINT, 0, std::move(picture));
}
