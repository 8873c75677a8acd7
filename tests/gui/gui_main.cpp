// Runs the GUI tests inside a real wxApp, on the X display of the environment (Xvfb in CI).
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/prompt_events_app.h"

namespace {

// The program's own event scheduling, so the window behaves here as it does in Corvelle.
class TestApp : public PromptEventsApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    // Messages the toolkit would show in dialogs go to stderr instead.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
