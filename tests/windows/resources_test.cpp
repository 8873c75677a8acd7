// The program's resources as Windows loads them from the executable: resources/corvelle.rc is
// compiled into this test program exactly as into the program itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr int kIconId = 101;
constexpr int kAboutBitmapId = 102;
constexpr int kManifestId = 1;
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The bytes of a resource of this program, or nullptr.
const void* ResourceBytes(int id, LPCSTR type, DWORD* size) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(id), type);
    if (!found) return nullptr;
    *size = SizeofResource(self, found);
    return LockResource(LoadResource(self, found));
}

// An icon group resource: a directory of the images, each stored as its own RT_ICON.
#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD iconId;
};
struct GroupIconDir {
    WORD reserved, type, count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

// Each size is in the group itself, not scaled from another one: at 8 bits per pixel up to 128
// pixels, and at 256 as the PNG Windows takes for its largest icons.
TEST(WindowsResources, IconGroupHoldsEverySize) {
    DWORD size = 0;
    const auto* dir =
        static_cast<const GroupIconDir*>(ResourceBytes(kIconId, RT_GROUP_ICON, &size));
    ASSERT_NE(dir, nullptr);
    ASSERT_GE(size, 6u + dir->count * sizeof(GroupIconEntry));
    for (int want : kIconSizes) {
        SCOPED_TRACE(::testing::Message() << want << " px");
        const GroupIconEntry* found = nullptr;
        for (int i = 0; i < dir->count; ++i) {
            // A width of 0 stands for 256.
            const int width = dir->entries[i].width ? dir->entries[i].width : 256;
            const int height = dir->entries[i].height ? dir->entries[i].height : 256;
            if (width == want && height == want) found = &dir->entries[i];
        }
        ASSERT_NE(found, nullptr);
        DWORD imageSize = 0;
        const void* image = ResourceBytes(found->iconId, RT_ICON, &imageSize);
        ASSERT_NE(image, nullptr);
        if (want == 256) {
            EXPECT_EQ(found->bitCount, 32);
            EXPECT_EQ(std::string(static_cast<const char*>(image), 4), "\x89PNG");
            continue;
        }
        EXPECT_EQ(found->bitCount, 8);
        const auto* header = static_cast<const BITMAPINFOHEADER*>(image);
        EXPECT_EQ(header->biWidth, want);
        EXPECT_EQ(header->biBitCount, 8);
    }
}

TEST(WindowsResources, IconAtEverySize) {
    for (int size : kIconSizes) {
        SCOPED_TRACE(::testing::Message() << size << " px");
        HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kIconId), IMAGE_ICON,
                                 size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << "error " << GetLastError();
        ICONINFO info;
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP mask;
        ASSERT_TRUE(GetObjectA(info.hbmMask, sizeof mask, &mask));
        EXPECT_EQ(mask.bmWidth, size);
        DeleteObject(info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DestroyIcon(static_cast<HICON>(icon));
    }
}

TEST(WindowsResources, AboutBitmap) {
    HANDLE bitmap = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kAboutBitmapId),
                               IMAGE_BITMAP, 334, 233, LR_DEFAULTCOLOR);
    ASSERT_NE(bitmap, nullptr) << "error " << GetLastError();
    BITMAP info;
    ASSERT_TRUE(GetObjectA(bitmap, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 334);
    EXPECT_EQ(info.bmHeight, 233);
    DeleteObject(bitmap);

    // LoadImage converts to the display's depth; the stored picture is 16 bits per pixel.
    DWORD size = 0;
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(ResourceBytes(kAboutBitmapId, RT_BITMAP, &size));
    ASSERT_NE(header, nullptr);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header->biWidth, 334);
    EXPECT_EQ(header->biHeight, 233);
    EXPECT_EQ(header->biBitCount, 16);
}

TEST(WindowsResources, Manifest) {
    DWORD size = 0;
    const char* text = static_cast<const char*>(ResourceBytes(kManifestId, RT_MANIFEST, &size));
    ASSERT_NE(text, nullptr);
    const std::string manifest(text, size);
    for (const char* part : {"<assembly", "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             // Windows 10 and 11
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                             ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

// The manifest is taken: this program, which carries it, runs aware of each screen's scale, so
// Windows never stretches its window as a bitmap.
TEST(WindowsResources, ManifestMakesTheProgramAwareOfEachScreensScale) {
    using GetContext = HANDLE(WINAPI*)();
    using Awareness = int(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleA("user32.dll");
    auto getContext =
        reinterpret_cast<GetContext>(GetProcAddress(user32, "GetThreadDpiAwarenessContext"));
    auto awareness = reinterpret_cast<Awareness>(
        GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext"));
    ASSERT_TRUE(getContext && awareness);
    EXPECT_EQ(awareness(getContext()), 2) << "DPI_AWARENESS_PER_MONITOR_AWARE";
}

}  // namespace
