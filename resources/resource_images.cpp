#include "resources/resource_images.h"

wxIcon LoadResourceIcon(int, int) { return wxIcon(); }

wxBitmap LoadResourceBitmap(int, int, int) { return wxBitmap(); }
