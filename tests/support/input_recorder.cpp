/*
 * Collects the input records handed to the installed sink, so that a test can compare them. A
 * recorder puts Record in place when constructed and the earlier sink back when destroyed. The
 * list is one for the whole process, guarded by a mutex, so a new recorder empties what the last
 * one left.
 */
#include "support/input_recorder.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The keytar's reading thread sends while a test looks.
std::mutex g_lock;
std::vector<SentInput> g_sent;

UINT WINAPI Record(UINT count, LPINPUT inputs, int size) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A call with two records adds two entries, each with count 2, so batching stays visible.
    for (UINT i = 0; i < count; ++i) g_sent.push_back(SentInput{count, size, inputs[i]});
    return count;
}

}  // namespace

InputRecorder::InputRecorder() : m_previous(SetInputSink(&Record)) { Clear(); }

InputRecorder::~InputRecorder() { SetInputSink(m_previous); }

std::vector<SentInput> InputRecorder::Sent() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_sent;
}

void InputRecorder::Clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sent.clear();
}

std::vector<std::string> Describe(const std::vector<SentInput>& sent) {
    std::vector<std::string> lines;
    char text[64];
    for (const SentInput& s : sent) {
        const INPUT& r = s.record;
        if (r.type == INPUT_KEYBOARD) {
            std::snprintf(text, sizeof text, "key %X %s", unsigned{r.ki.wVk},
                          (r.ki.dwFlags & KEYEVENTF_KEYUP) ? "up" : "down");
        } else if (r.mi.dwFlags == MOUSEEVENTF_MOVE) {
            std::snprintf(text, sizeof text, "move %d %d", int(r.mi.dx), int(r.mi.dy));
        } else {
            // A motion with further flags lands here too, such as 0x8001 for an absolute one.
            std::snprintf(text, sizeof text, "mouse 0x%X", unsigned(r.mi.dwFlags));
        }
        lines.push_back(text);
    }
    return lines;
}
