// Records the input records that would reach SendInput, for as long as it lives.
#pragma once

#include <string>
#include <vector>

#include "output/input.h"

struct SentInput {
    UINT count;
    int size;
    INPUT record;
};

class InputRecorder {
public:
    InputRecorder();
    ~InputRecorder();

    // What was sent so far, from any thread.
    std::vector<SentInput> Sent() const;
    void Clear();

private:
    InputSink m_previous;
};

// Readable one-line forms, for comparing sequences in tests: "key 56 down", "key 56 up",
// "mouse 0x2", "move 150 0".
std::vector<std::string> Describe(const std::vector<SentInput>& sent);
