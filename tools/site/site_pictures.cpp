/*
 * Draws the synthetic picture a site's camera or quad page shows, and turns a picture into a
 * bottom-up 24-bit bitmap. QuadPages gives the number of pages, SitePicture chooses between a
 * single camera and a quad page, and BitmapOf reverses the row order.
 */
#include "tools/site/site_pictures.h"

#include "tavicore/settings_records.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace site {

int QuadPages(int cameras, bool offered) {
    if (!offered || cameras < 4) return 0;
    // Eleven offered cameras give 11 / 4 = 2 pages; the result never exceeds
    // kQuadInputsPerAdapter.
    return std::min(cameras / 4, kQuadInputsPerAdapter);
}

platform::RgbPicture SitePicture(int width, int height, unsigned frame, int camera, int page, int cameras) {
    if (page == 0) return platform::drawTestPattern(width, height, frame, std::time(nullptr), camera);
    // With 10 cameras, page 3 starts at 8 % 10 = 8 and page 4 wraps to 12 % 10 = 2; the max keeps
    // a zero count from dividing by zero.
    const int first = (4 * (page - 1)) % std::max(cameras, 1);
    return platform::drawQuadPattern(width, height, frame, std::time(nullptr), first);
}

SiteBitmap BitmapOf(const platform::RgbPicture& picture) {
    SiteBitmap bitmap;
    BITMAPINFOHEADER& bmp = bitmap.header;
    bmp.biSize = sizeof bmp;
    bmp.biWidth = picture.width;
    bmp.biHeight = picture.height;  // rows bottom-up
    bmp.biPlanes = 1;
    bmp.biBitCount = 24;
    bmp.biSizeImage = DWORD(picture.bgr.size());
    bitmap.bits.resize(picture.bgr.size());
    const std::size_t stride = std::size_t(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        // Source row y goes to row height - 1 - y, so the top row of the picture ends up last in
        // the bitmap.
        std::memcpy(bitmap.bits.data() + stride * std::size_t(picture.height - 1 - y),
                    picture.bgr.data() + stride * std::size_t(y), stride);
    }
    return bitmap;
}

}  // namespace site
