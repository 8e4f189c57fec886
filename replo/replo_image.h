#pragma once
// The image buffer both engines of the playback server decode into: a bitmap
// info header followed by 24-bit bottom-up rows, kReploImageCapacity bytes,
// all zero until a picture was decoded. What a client may take of it: a copy
// (GetImage), a BMP file of it, and the copy that goes to its window.
//
// Threads: the caller holds its engine's lock. Failures are the server's
// result codes; nothing throws.

#include "platform/message_window.h"
#include "platform/types.h"

#include <memory>
#include <string>
#include <vector>

// The bytes of the picture with its header; the whole capacity while no
// picture has been decoded.
DWORD ReploImageBytes(const std::vector<BYTE>& image);

// GetImage: copies the picture into `buffer` when `size` is not 0 (code 18
// when it is smaller than the picture) and writes it as a BMP file when `path`
// is not empty (code 10 when that fails; an existing file is replaced whole
// or not at all).
HRESULT ReploCopyImage(const std::vector<BYTE>& image, BYTE* buffer, LONG size, const std::string& path);

// Posts a copy of the picture (uncompressed, whatever the header said) to the
// client's window as WM_REPLO_PAINT: the window paints it whenever it can,
// and the engine may be gone by then.
void ReploPostPicture(platform::HWND window, const std::vector<BYTE>& image);
