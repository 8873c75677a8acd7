#pragma once

#include "app/prompt_events_app.h"

class CorvelleFrame;

class CorvelleApp : public PromptEventsApp {
public:
    ~CorvelleApp() override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    CorvelleFrame* m_frame = nullptr;  // owned by the toolkit as a top-level window
    bool m_midiStarted = false;        // the window, once made, started PortMidi
};
