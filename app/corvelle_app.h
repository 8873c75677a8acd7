#pragma once

#include <wx/app.h>

class CorvelleFrame;

class CorvelleApp : public wxApp {
public:
    ~CorvelleApp() override;
    bool OnInit() override;
    int OnExit() override;

private:
    CorvelleFrame* m_frame = nullptr;  // owned by the toolkit as a top-level window
};
