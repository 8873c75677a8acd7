#include "fuzz_support.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstdio>
#include <cstdlib>

#include "output/win32_input.h"

namespace {

void AbortOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    std::fprintf(
        stderr, "wx assertion at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
        line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
        static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

}  // namespace

void FuzzFailure(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

void StartToolkitForFuzzing() {
    // Kept for the whole run: the fuzzer leaves through exit(), never back through here.
    static wxInitializer* toolkit = new wxInitializer;
    if (!toolkit->IsOk()) {
        std::fprintf(stderr, "wx could not be initialised\n");
        std::exit(1);
    }
    wxSetAssertHandler(&AbortOnAssert);
    wxLog::EnableLogging(false);
}

// The platform layer is not linked: the targets route every record to a recorder of their own,
// so one reaching the platform is a fault.
UINT WINAPI SendInput(UINT, LPINPUT, int) {
    std::fprintf(stderr, "an input record went past the recorder to SendInput\n");
    std::abort();
}

UINT WINAPI MapVirtualKeyA(UINT, UINT) { return 0; }

// Nothing is ever held here: every record stops at the recorder.
void HoldInput() {}
void ReleaseHeldInput() {}
