#pragma once

#include "command/LineEnvironment.h"
#include "linecontrol/LineDevice.h"
#include "routes/driver/InputNotices.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// A run that follows a port's inputs: each change printed as it comes, or a wait for one input's
// state. A driver's news of changes is waited for where it gives it, with a check each second;
// else the inputs are read ten times a second. Nothing is switched.
class InputRuns {
  public:
    InputRuns(LineEnvironment& environment, LineDevice& device);
    ~InputRuns();
    InputRuns(const InputRuns&) = delete;
    InputRuns& operator=(const InputRuns&) = delete;

    // The inputs as they are, then each change, each line with its time, until interrupted.
    int Watch(bool json);
    // 0 once the input is in the state, 1 when the limit passes first, WaitFailed otherwise.
    int Wait(Input input, bool on, std::chrono::microseconds limit, const std::string& limitText);

  private:
    // The device has gone: let go of, and said.
    int Gone();
    InputLines Inputs();
    // A driver's news of changes, waited for from before the first read, so that none is
    // missed in between.
    void Listen();
    // Until the inputs may have changed (Notice, or TimeUp before until), or the wait ends.
    // With news, the check each second reads only where the driver's counts of changes moved.
    Woken Next(std::optional<std::chrono::steady_clock::time_point> until);

    LineEnvironment& env_;
    LineDevice& device_;
    std::unique_ptr<InputNotices> notices_;
};
