#pragma once

#include "linecontrol/InputLines.h"
#include "linecontrol/LineSchedule.h"
#include "linecontrol/LineStates.h"

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

// What a run prints of a port's lines.

class LineDevice;

// Every line, as PORT alone prints them: "txd off rts on dtr off cts on dsr off dcd off ri off",
// "unknown" where a line is not known; or one JSON object, null there.
void PrintLines(std::ostream& out, const LineStates& states, bool json);
// One input in a state, as watch prints each change: with its local time to the millisecond,
// "2026-12-16T10:40:01.123+01:00 dsr on", or one JSON object a line.
void PrintInputChange(std::ostream& out, std::chrono::system_clock::time_point time, Input input,
                      bool on, bool json);
// Each request of a run with when it was due, made and answered, in microseconds from the first
// step: "dtr off rts on: due 0 us, made 2 us, answered 810 us", and how late where it was; or
// one JSON array.
void PrintTimings(std::ostream& out, const std::vector<LineSchedule::Timing>& timings, bool json);

// A device that has gone, let go of and said, as err tells the user; the run's status, 1.
int DeviceGone(std::ostream& err, LineDevice& device);

// A text as a JSON string: valid UTF-8 whatever the text holds, so that one odd name never makes
// a whole list unreadable.
std::string JsonString(const std::string& text);
