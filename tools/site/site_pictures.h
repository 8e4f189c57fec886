#pragma once
// What the stand-in site's cameras show: the synthetic picture of a camera,
// or of one of its quad inputs (a page of four cameras in one picture), how
// many quad inputs a site of so many cameras offers, and a picture as the
// plain bitmap its snapshots and events carry.

#include "platform/test_pattern.h"
#include "platform/types.h"

#include <vector>

namespace site {

// One quad input for every four cameras, at most the six a hardware profile
// holds; none when they are not offered or there are fewer than four cameras.
int QuadPages(int cameras, bool offered);

// The picture of `camera` (0-based), or with `page` (counted from 1; 0 for
// none) of that page's four cameras from camera 4 x (page - 1), counted
// round the `cameras` there are.
platform::RgbPicture SitePicture(int width, int height, unsigned frame, int camera, int page, int cameras);

// A picture as a plain 24-bit bitmap: its header and its rows bottom-up.
struct SiteBitmap {
    BITMAPINFOHEADER header{};
    std::vector<BYTE> bits;
};
SiteBitmap BitmapOf(const platform::RgbPicture& picture);

}  // namespace site
