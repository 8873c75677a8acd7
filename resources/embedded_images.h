// The PNG files of resources/ as built into the program (everywhere but Windows, which has them in
// the executable's resources). resources/CMakeLists.txt writes the table from the files.
#pragma once

#include <cstddef>

struct EmbeddedImage {
    const char* name;  // the file name, e.g. "icon16.png"
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedImage kEmbeddedImages[];
extern const std::size_t kEmbeddedImageCount;
