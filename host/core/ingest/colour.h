// Pictures made for display are in sRGB: pixels decoded from a photo with
// an embedded colour profile are converted from it with Little CMS right
// after the decode (on the reduced pixels), so every copy, tile and
// thumbnail shows the photo's own colours wherever it is drawn, with no
// profile of its own to be honoured or lost on the way.
// Pixels without a profile, or with one that is sRGB in effect, are left as
// they are; a profile that is unreadable or not for RGB pixels (CMYK, grey)
// is ignored. One transform is made per distinct profile and kept.
// Neutral code; any thread.
#pragma once

#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ingest {

// Converts `pixels` (8 bits, RGB or RGBA; alpha kept) in place from `icc`
// to sRGB. True when the pixels were changed.
bool convert_to_srgb(GdkPixbuf* pixels, std::string_view icc);

}  // namespace ingest
