// The program's own images, looked up by resource id: on Windows the executable's resources
// through LoadImageA, elsewhere the same pictures built into the executable.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The icon group: 16, 24, 32, 48, 64, 128 and 256 pixels on Windows (24 and 48 are what a
// screen at 150% asks for), 16, 32, 64 and 128 elsewhere.
constexpr int kIconResource = 101;
#ifdef __WXMSW__
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
#else
constexpr int kIconSizes[] = {16, 32, 64, 128};
#endif
constexpr int kAboutBitmapResource = 102;  // the About picture, 334 x 233

// The icon of resource `id` at size x size pixels, or an invalid icon when there is none.
wxIcon LoadResourceIcon(int id, int size);

// The bitmap of resource `id` at width x height, or an invalid bitmap when there is none.
wxBitmap LoadResourceBitmap(int id, int width, int height);
