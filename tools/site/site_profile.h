#pragma once
// The hardware profile the stand-in site tells a caller, as the list of
// device records the link carries.

#include "platform/types.h"
#include "tavicore/settings_records.h"
#include "tools/site/site_station.h"

#include <vector>

namespace site {

// The site record, one adapter with its video input (showing `selectedCamera`),
// cameras, quad inputs and four relays (their kinds and on or off as
// `profile` holds them), its memory, its serial out and the site information.
std::vector<BYTE> SiteProfileList(const SiteOptions& options, const tagHWProfile& profile, int selectedCamera);

}  // namespace site
