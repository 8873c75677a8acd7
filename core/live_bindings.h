// The bindings as the thread that plays the keytar sees them: one atomic entry per note number,
// so the window may change a binding at any moment while notes are played, and a note's way to
// the game takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/buttons.h"

class LiveBindings {
public:
    LiveBindings();
    LiveBindings(const LiveBindings&) = delete;
    LiveBindings& operator=(const LiveBindings&) = delete;

    // Takes over `map` entry by entry: a note played meanwhile finds its old or its new button,
    // never anything else.
    void Set(const CodeMap& map);
    // The button bound to `note`, or -1.
    int Find(uint8_t note) const { return m_buttons[note].load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<int8_t>, 256> m_buttons;
};
