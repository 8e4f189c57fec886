#include "tools/site/site_pictures.h"

#include "tavicore/settings_records.h"

#include <algorithm>
#include <ctime>

namespace site {

int QuadPages(int cameras, bool offered) {
    if (!offered || cameras < 4) return 0;
    return std::min(cameras / 4, kQuadInputsPerAdapter);
}

platform::RgbPicture SitePicture(int width, int height, unsigned frame, int camera, int page, int cameras) {
    if (page == 0) return platform::drawTestPattern(width, height, frame, std::time(nullptr), camera);
    const int first = (4 * (page - 1)) % std::max(cameras, 1);
    return platform::drawQuadPattern(width, height, frame, std::time(nullptr), first);
}

}  // namespace site
