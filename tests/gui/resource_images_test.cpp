// The program's own pictures, loaded the way the window and the About box load them.
#include "resources/resource_images.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <ostream>

namespace {

// One request to LoadResourceIcon; with `exists` false the load must fail, and the size is then
// just what was asked for.
struct IconCase {
    int id;
    int size;
    bool exists;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case with it, instead of
// dumping the struct's bytes.
void PrintTo(const IconCase& c, std::ostream* os) {
    *os << "icon " << c.id << " at " << c.size << " px";
}

class ResourceIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(ResourceIconTest, LoadsExactlyTheSizesOfTheIconGroup) {
    const IconCase& c = GetParam();
    const wxIcon icon = LoadResourceIcon(c.id, c.size);
    ASSERT_EQ(icon.IsOk(), c.exists);
    // An icon that failed to load has no size or pixels to examine.
    if (!c.exists) {
        return;
    }
    EXPECT_EQ(icon.GetWidth(), c.size);
    EXPECT_EQ(icon.GetHeight(), c.size);
    // The rounded corners must stay see-through and the middle solid, or the icon shows a box.
    const wxImage image = wxBitmap(icon).ConvertToImage();
    // With an alpha channel, wxImage counts a pixel as transparent when its alpha is below a
    // threshold, so a faint corner passes too.
    EXPECT_TRUE(image.IsTransparent(0, 0));
    EXPECT_FALSE(image.IsTransparent(c.size / 2, c.size / 2));
}

// 24 and 48 lie between sizes that exist, so a loader that scaled or took the nearest picture
// would fail here. The About bitmap's id must not yield an icon either.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResourceIconTest,
    ::testing::Values(IconCase{kIconResource, 16, true}, IconCase{kIconResource, 32, true},
                      IconCase{kIconResource, 64, true}, IconCase{kIconResource, 128, true},
                      IconCase{kIconResource, 24, false}, IconCase{kIconResource, 48, false},
                      IconCase{kIconResource, 0, false}, IconCase{kAboutBitmapResource, 32, false},
                      IconCase{0, 32, false}, IconCase{999, 16, false}));

// Width and height are both the request and, where `exists` is true, the size the bitmap must
// have.
struct BitmapCase {
    int id;
    int width;
    int height;
    bool exists;
};

void PrintTo(const BitmapCase& c, std::ostream* os) {
    *os << "bitmap " << c.id << " at " << c.width << " x " << c.height;
}

class ResourceBitmapTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(ResourceBitmapTest, LoadsTheAboutPictureAtItsOwnSize) {
    const BitmapCase& c = GetParam();
    const wxBitmap bitmap = LoadResourceBitmap(c.id, c.width, c.height);
    // Stops the test on a mismatch, so the size checks below never run on an invalid bitmap.
    ASSERT_EQ(bitmap.IsOk(), c.exists);
    if (c.exists) {
        EXPECT_EQ(bitmap.GetWidth(), c.width);
        EXPECT_EQ(bitmap.GetHeight(), c.height);
    }
}

// Swapped sides and the halved size (334 / 2 = 167, 233 / 2 = 116 rounded down) must be refused,
// not scaled to fit. The last two cases ask for an icon's id and for an id of 0.
INSTANTIATE_TEST_SUITE_P(Sizes, ResourceBitmapTest,
                         ::testing::Values(BitmapCase{kAboutBitmapResource, 334, 233, true},
                                           BitmapCase{kAboutBitmapResource, 233, 334, false},
                                           BitmapCase{kAboutBitmapResource, 167, 116, false},
                                           BitmapCase{kIconResource, 16, 16, false},
                                           BitmapCase{0, 334, 233, false}));

}  // namespace
