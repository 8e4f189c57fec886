#pragma once
// What the stand-in site's cameras show: the synthetic picture of a camera,
// or of one of its quad inputs (a page of four cameras in one picture), and
// how many quad inputs a site of so many cameras offers.

#include "platform/test_pattern.h"

namespace site {

// One quad input for every four cameras, at most the six a hardware profile
// holds; none when they are not offered or there are fewer than four cameras.
int QuadPages(int cameras, bool offered);

// The picture of `camera` (0-based), or with `page` (counted from 1; 0 for
// none) of that page's four cameras from camera 4 x (page - 1), counted
// round the `cameras` there are.
platform::RgbPicture SitePicture(int width, int height, unsigned frame, int camera, int page, int cameras);

}  // namespace site
