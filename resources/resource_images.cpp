#include "resources/resource_images.h"

#ifdef __WXMSW__

#include <wx/msw/wrapwin.h>

wxIcon LoadResourceIcon(int id, int size) {
    // LoadImage takes the icon of the group nearest the size, scaled when none has it exactly.
    HANDLE handle = LoadImageA(GetModuleHandle(nullptr), MAKEINTRESOURCEA(id), IMAGE_ICON, size,
                               size, LR_DEFAULTCOLOR);
    wxIcon icon;
    if (handle != nullptr) {
        icon.CreateFromHICON(static_cast<WXHICON>(handle));  // the icon now owns the handle
    }
    return icon;
}

wxBitmap LoadResourceBitmap(int id, int width, int height) {
    HANDLE handle = LoadImageA(GetModuleHandle(nullptr), MAKEINTRESOURCEA(id), IMAGE_BITMAP, width,
                               height, LR_DEFAULTCOLOR);
    wxBitmap bitmap;
    if (handle == nullptr) {
        return bitmap;
    }
    BITMAP info = {};
    if (GetObject(handle, sizeof(info), &info) == 0) {
        DeleteObject(handle);
        return bitmap;
    }
    // The bitmap now owns the handle.
    bitmap.InitFromHBITMAP(static_cast<WXHBITMAP>(handle), info.bmWidth, info.bmHeight,
                           info.bmBitsPixel);
    return bitmap;
}

#else  // The PNG files of resources/, built into the program by resources/CMakeLists.txt.

#include <wx/image.h>
#include <wx/mstream.h>

#include <string>

#include "resources/embedded_images.h"

namespace {

// The picture in the embedded file `name` if it is width x height pixels, else an invalid image.
wxImage DecodeEmbeddedPng(const std::string& name, int width, int height) {
    for (std::size_t i = 0; i < kEmbeddedImageCount; ++i) {
        const EmbeddedImage& embedded = kEmbeddedImages[i];
        if (name != embedded.name) {
            continue;
        }
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        wxMemoryInputStream stream(embedded.data, embedded.size);
        wxImage image;
        if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG) || image.GetWidth() != width ||
            image.GetHeight() != height) {
            return wxImage();
        }
        return image;
    }
    return wxImage();
}

}  // namespace

// The icon group has one picture a size, iconN.png; there is none for any other size.
wxIcon LoadResourceIcon(int id, int size) {
    wxIcon icon;
    if (id == kIconResource) {
        const wxImage image = DecodeEmbeddedPng("icon" + std::to_string(size) + ".png", size, size);
        if (image.IsOk()) {
            icon.CopyFromBitmap(wxBitmap(image));
        }
    }
    return icon;
}

wxBitmap LoadResourceBitmap(int id, int width, int height) {
    if (id != kAboutBitmapResource) {
        return wxBitmap();
    }
    const wxImage image = DecodeEmbeddedPng("about.png", width, height);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

#endif
