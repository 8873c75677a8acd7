// The Help, About and License pages.
#pragma once

extern const char kHelpText[];
extern const char kAboutText[];
extern const char kLicenseText[];
extern const char kVersionLine[];
