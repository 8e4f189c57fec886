#pragma once
// The hardware profile the stand-in site tells a caller, as the list of
// device records the link carries.

#include "platform/types.h"
#include "tavicore/settings_records.h"
#include "tools/site/site_station.h"

#include <string>
#include <vector>

namespace site {

// The site record, one adapter with its video input (showing `selectedCamera`),
// cameras, quad inputs and four relays (their kinds and on or off as
// `profile` holds them), its memory, its serial out and the site information.
std::vector<BYTE> SiteProfileList(const SiteOptions& options, const tagHWProfile& profile, int selectedCamera);

// A text the site sends as its name or phone, as a site keeps it: in
// Windows-1252, the 8-bit text of the wire. A text with a character the code
// page has not stays UTF-8 as given, so that it still reaches the operator
// whole rather than with '?' in its place; bytes that are no UTF-8 (a text
// given in 8-bit already) go as they are.
std::string SiteWireText(const std::string& utf8);

}  // namespace site
