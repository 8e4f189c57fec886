#pragma once
// The conversion of 24-bit pictures into the planar 4:2:0 pictures the AVI
// file library's encoders take, done here rather than through libswscale's
// general scaler, which runs several passes over every picture.
//
// Colour follows the JPEG (JFIF) conversion: full-range YCbCr with the
// BT.601 weights, each chroma sample the mean of its 2 x 2 pixels (the
// centred siting JPEG uses); at an odd right or bottom edge the last column
// or row stands in for the missing one, as libjpeg's own encoder does.
// Studio range (MPEG) scales the same values into 16..235 and 16..240.

#include <cstddef>
#include <cstdint>

namespace platform::avi {

enum class YuvRange { Full, Studio };

struct PlanarPicture {
    std::uint8_t* planes[3];  // Y, Cb, Cr
    int strides[3];
};

// Converts `width` x `height` pixels (blue, green, red) whose rows lie
// `stride` bytes apart, the first row being the picture's top (a negative
// stride walks a bottom-up picture upwards), into `out`: Y is width x
// height, each chroma plane (width + 1) / 2 x (height + 1) / 2.
void BgrToYuv420(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height, YuvRange range,
                 const PlanarPicture& out);

}  // namespace platform::avi
