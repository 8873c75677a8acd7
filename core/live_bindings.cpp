/*
 * Keeps a button number, or -1 for unbound, for each of the 256 uint8_t note values.
 */
#include "core/live_bindings.h"

LiveBindings::LiveBindings() {
    for (auto& button : m_buttons) button.store(-1, std::memory_order_relaxed);
}

void LiveBindings::Set(const CodeMap& map) {
    for (int note = 0; note < static_cast<int>(m_buttons.size()); ++note) {
        const auto bound = map.find(static_cast<uint8_t>(note));
        // A note missing from the map gets -1, which clears its earlier binding.
        const int8_t button = bound == map.end() ? -1 : static_cast<int8_t>(bound->second);
        m_buttons[note].store(button, std::memory_order_relaxed);
    }
}
