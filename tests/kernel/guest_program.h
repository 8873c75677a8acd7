// What the kernel tests that run the program share: the sequencer's state for a failure's report,
// and the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "e2e/e2e_support.h"

namespace e2e {

// The sequencer's clients and ports, as the kernel lists them.
inline std::string SequencerState() {
    return "--- /proc/asound/seq/clients:\n" + ReadFile("/proc/asound/seq/clients") + "---\n";
}

// After a test: the sequencer's state when it failed, the program closed as its close box does
// (and ended with status 0) unless the test already failed fatally, and the way keys go reset.
inline void EndTheProgram(std::unique_ptr<Corvelle>& program) {
    if (testing::Test::HasFailure()) std::cerr << SequencerState();
    if (program && !testing::Test::HasFatalFailure()) {
        EXPECT_EQ(program->Close(), "exit 0");
    }
    program.reset();
    ResetInput();
}

}  // namespace e2e
