// Elsewhere than on Windows, nothing drops input by the receiver's privileges: the X server takes
// XTest's events for every client alike.
#include "output/foreground.h"

std::string ForegroundInputWarning() { return std::string(); }
