#include "tavicore/ui/ui_resources.h"

#include "platform/library.h"

#include <QBitmap>
#include <QImage>
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// The length of a text the library copied into `text`: what it reports, but
// never past the room it was given nor past the text's terminator. The library
// is a replaceable file, so its answer is checked before it is used.
std::size_t copiedLength(const char* text, std::size_t room, int reported) {
    if (reported <= 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(reported), strnlen(text, room));
}

using SetResourceFn = int (*)();
using LoadStringFn = int (*)(UINT, char*, int);
using LoadDialogTextFn = int (*)(UINT, UINT, char*, int);
using LoadBitmapFn = int (*)(UINT, const BYTE**, DWORD*);

struct Installed {
    HMODULE module = nullptr;
    LoadStringFn loadString = nullptr;
    LoadDialogTextFn loadDialogText = nullptr;
    LoadBitmapFn loadBitmap = nullptr;
};

std::mutex g_lock;
Installed g_installed;

void freeLocked() {
    if (g_installed.module != nullptr) {
        platform::freeLibrary(g_installed.module);
    }
    g_installed = {};
}

}  // namespace

int UiInstallLanguageLibrary(const char* fileName) {
    std::lock_guard lock(g_lock);
    freeLocked();
    if (fileName == nullptr) {
        return 0;
    }
    HMODULE module = platform::loadLibrary(fileName);
    if (module == nullptr) {
        return 0;
    }
    auto install = reinterpret_cast<SetResourceFn>(platform::librarySymbol(module, "lngSetResourceDLL"));
    const int result = install != nullptr ? install() : 0;
    if (result == 0) {
        platform::freeLibrary(module);
        return 0;
    }
    g_installed.module = module;
    g_installed.loadString = reinterpret_cast<LoadStringFn>(platform::librarySymbol(module, "lngLoadString"));
    g_installed.loadDialogText =
        reinterpret_cast<LoadDialogTextFn>(platform::librarySymbol(module, "lngLoadDialogText"));
    g_installed.loadBitmap = reinterpret_cast<LoadBitmapFn>(platform::librarySymbol(module, "lngLoadBitmap"));
    return result;
}

void UiFreeLanguageLibrary() {
    std::lock_guard lock(g_lock);
    freeLocked();
}

bool UiIsLanguageInstalled() {
    std::lock_guard lock(g_lock);
    return g_installed.module != nullptr;
}

std::string UiString(UINT id) {
    std::lock_guard lock(g_lock);
    if (g_installed.loadString == nullptr) {
        return {};
    }
    char text[1024] = {};
    const int length = g_installed.loadString(id, text, sizeof text);
    return std::string(text, copiedLength(text, sizeof text, length));
}

std::string UiString(UINT id, const char* fallback) {
    std::string text = UiString(id);
    return text.empty() && fallback != nullptr ? std::string(fallback) : text;
}

QString UiDialogText(UINT dialog, UINT control, const char* fallback) {
    std::lock_guard lock(g_lock);
    if (g_installed.loadDialogText != nullptr) {
        char text[1024] = {};
        const int length = g_installed.loadDialogText(dialog, control, text, sizeof text);
        if (length > 0) {
            return QString::fromUtf8(text, static_cast<qsizetype>(copiedLength(text, sizeof text, length)));
        }
    }
    return QString::fromUtf8(fallback != nullptr ? fallback : "");
}

namespace {

// The two headers of a bitmap file whose pixels lie uncompressed, row by row
// (any depth), and the bytes its rows take; false for any other file.
struct PlainBitmap {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    int width = 0;
    int height = 0;      // rows, whichever way they are stored
    std::size_t stride = 0;
    // Whether the file holds every row its header names.
    bool whole(std::size_t bytes) const {
        return file.bfOffBits <= bytes && (bytes - file.bfOffBits) / stride >= static_cast<std::size_t>(height);
    }
};

bool readHeaders(const BYTE* data, std::size_t bytes, PlainBitmap& bitmap) {
    if (bytes < sizeof bitmap.file + sizeof bitmap.info) return false;
    std::memcpy(&bitmap.file, data, sizeof bitmap.file);
    std::memcpy(&bitmap.info, data + sizeof bitmap.file, sizeof bitmap.info);
    const BITMAPINFOHEADER& info = bitmap.info;
    constexpr LONG kMaxSide = 32767;
    const WORD bits = info.biBitCount;
    if (bitmap.file.bfType != kBitmapFileType || info.biSize < sizeof info || info.biPlanes != 1 ||
        (info.biCompression != BI_RGB && info.biCompression != BI_BITFIELDS) ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) || info.biWidth <= 0 ||
        info.biWidth > kMaxSide || info.biHeight == 0 || info.biHeight < -kMaxSide || info.biHeight > kMaxSide) {
        return false;
    }
    bitmap.width = static_cast<int>(info.biWidth);
    bitmap.height = static_cast<int>(info.biHeight < 0 ? -info.biHeight : info.biHeight);
    bitmap.stride = (static_cast<std::size_t>(bitmap.width) * bits + 31) / 32 * 4;
    return true;
}

// A bitmap file of uncompressed 24-bit pixels, the kind the language
// libraries hold, read straight into an image; a null image for any other
// kind, which Qt's reader takes. Qt's reader looks through the installed
// image plugins on its first use, which the program's start does not need.
QImage readPlainBitmapFile(const BYTE* data, std::size_t bytes) {
    PlainBitmap bitmap;
    if (!readHeaders(data, bytes, bitmap) || bitmap.info.biBitCount != 24 || bitmap.info.biCompression != BI_RGB ||
        bitmap.file.bfOffBits < sizeof bitmap.file + bitmap.info.biSize || !bitmap.whole(bytes)) {
        return {};
    }
    QImage image(bitmap.width, bitmap.height, QImage::Format_BGR888);
    if (image.isNull()) return {};
    const bool bottomUp = bitmap.info.biHeight > 0;
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
    for (int y = 0; y < bitmap.height; ++y) {
        const int stored = bottomUp ? bitmap.height - 1 - y : y;
        std::memcpy(image.scanLine(y), data + bitmap.file.bfOffBits + static_cast<std::size_t>(stored) * bitmap.stride,
                    rowBytes);
    }
    return image;
}

// A file of uncompressed pixels shorter than its rows: Qt's reader would give
// a picture whose missing rows hold whatever its memory held.
bool rowsCutShort(const BYTE* data, std::size_t bytes) {
    PlainBitmap bitmap;
    return readHeaders(data, bytes, bitmap) && !bitmap.whole(bytes);
}

}  // namespace

QImage UiReadBitmapFile(const BYTE* data, std::size_t bytes) {
    // A size no int holds is no picture a library really has.
    if (bytes > static_cast<std::size_t>(INT_MAX)) return {};
    if (rowsCutShort(data, bytes)) return {};
    QImage image = readPlainBitmapFile(data, bytes);
    if (image.isNull()) image.loadFromData(data, static_cast<int>(bytes), "BMP");
    return image;
}

QPixmap UiBitmap(UINT id) {
    const BYTE* data = nullptr;
    DWORD bytes = 0;
    {
        std::lock_guard lock(g_lock);
        if (g_installed.loadBitmap == nullptr || g_installed.loadBitmap(id, &data, &bytes) == 0) {
            return {};
        }
    }
    const QImage image = data != nullptr ? UiReadBitmapFile(data, bytes) : QImage();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QPixmap UiMaskedBitmap(UINT id) {
    QPixmap pixmap = UiBitmap(id);
    if (!pixmap.isNull()) {
        pixmap.setMask(pixmap.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    }
    return pixmap;
}
