// The program's own images, looked up by resource id: on Windows the executable's resources
// through LoadImageA, elsewhere the same pictures built into the executable.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

constexpr int kIconResource = 101;         // icon group: 16, 32, 64 and 128 pixels
constexpr int kAboutBitmapResource = 102;  // the About picture, 334 x 233

// The icon of resource `id` at size x size pixels, or an invalid icon when there is none.
wxIcon LoadResourceIcon(int id, int size);

// The bitmap of resource `id` at width x height, or an invalid bitmap when there is none.
wxBitmap LoadResourceBitmap(int id, int width, int height);
