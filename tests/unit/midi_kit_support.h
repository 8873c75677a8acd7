// What the MIDI kit's tests share: a listener that writes down what a reading thread tells it,
// and a wait.
#pragma once

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "midi/wxMidi.h"

namespace midi_kit_test {

using namespace std::chrono_literals;

// Writes down what a reading thread tells it, as "note 90 4D 64", "lost", "gone", "stopping",
// and which thread told it.
class Recorder : public wxMidiListener {
public:
    std::vector<std::string> Heard() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heard;
    }
    size_t Count(const std::string& what) const {
        const auto heard = Heard();
        return static_cast<size_t>(std::count(heard.begin(), heard.end(), what));
    }
    // Passes the reading thread made (each ends with OnMidiDrained).
    size_t Passes() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_passes;
    }
    bool OneThread() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads.size() == 1 && !m_threads.count(std::this_thread::get_id());
    }

private:
    void OnMidiMessage(const wxMidiMessage& message) override {
        char text[32];
        const auto* shortMessage = dynamic_cast<const wxMidiShortMessage*>(&message);
        std::snprintf(text, sizeof text, "note %02X %02X %02X", message.Status(),
                      shortMessage ? shortMessage->Data1() : 0,
                      shortMessage ? shortMessage->Data2() : 0);
        Add(text);
    }
    void OnMidiDrained(bool) override { Note(); }
    void OnMidiLost() override { Add("lost"); }
    void OnMidiGone() override { Add("gone"); }
    void OnMidiStopping() override { Add("stopping"); }

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back(what);
        m_threads.insert(std::this_thread::get_id());
    }
    void Note() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_threads.insert(std::this_thread::get_id());
        ++m_passes;
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_heard;
    std::set<std::thread::id> m_threads;
    size_t m_passes = 0;
};

// Waits until `done` or three seconds pass.
template <typename Done>
inline bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}


// A device opened by the kit, and the toolkit the kit's threads need.
class DeviceTest : public testing::Test {
protected:
    // Creates the service and opens `number`, with its filter set unless told otherwise.
    void Open(int number, bool filtered = true) {
        MidiService::Instance();
        device = std::make_unique<wxMidiInDevice>(number);
        device->OpenInput();
        if (filtered) device->SetInputFilter();
    }

    std::unique_ptr<wxMidiMessage> Read() {
        wxMidiError error = -1;
        std::unique_ptr<wxMidiMessage> message(device->ReadMessage(&error));
        EXPECT_EQ(error == wxMIDI_NO_ERROR, message != nullptr);
        return message;
    }

    wxInitializer wx;
    std::unique_ptr<wxMidiInDevice> device;
};

}  // namespace midi_kit_test
