#pragma once

#include <string>

#include "app/prompt_events_app.h"

class CorvelleFrame;

class CorvelleApp : public PromptEventsApp {
public:
    ~CorvelleApp() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    CorvelleFrame* m_frame = nullptr;  // owned by the toolkit as a top-level window
    bool m_midiStarted = false;        // the window, once made, started PortMidi
    bool m_runs = false;               // the command line asks for the window, not an end
    int m_exitStatus = 0;              // of an end before the window: 2 for a wrong option
    std::string m_input;               // --input, or empty
};
