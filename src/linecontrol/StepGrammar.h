#pragma once

#include "linecontrol/LineDevice.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// The one grammar of steps, as the command, the named sequences and the window read them: each
// a line and its state, a wait, or a pulse; RTS and DTR named with no wait between change
// together.

// What cannot be read as steps, or as the command's words: the sentence names what was wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Set: the lines named with no wait between them, in order, each once, changed together where
// the route can; Pulse: its one line on, then off after duration; Sleep: a wait of duration.
struct LineStep {
    enum Kind { Set, Pulse, Sleep };
    Kind kind;
    std::vector<LineDevice::Change> changes = {};
    std::chrono::microseconds duration{0};
};

// A word as every form reads it: a line's, a state's, a duration's, in any case; a usage error
// where it is none.
std::string Lowered(std::string text);
LineDevice::Line ReadLineWord(const std::string& word);
bool ReadStateWord(const std::string& word);
std::chrono::microseconds ReadDurationWord(const std::string& word);

// Steps as the command line gives them: "dtr off rts on 100ms dtr on rts off", "rts pulse 1s".
std::vector<LineStep> ParseSteps(const std::vector<std::string>& words);
// One line of standard input: steps as above, or "sleep 2s".
std::vector<LineStep> ParseScriptLine(const std::string& text);
