#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/LineSchedule.h"
#include "linecontrol/StepGrammar.h"

#include <functional>
#include <optional>

// Makes steps on a port, each on its deadline (LineSchedule): a step's lines in the order named,
// but RTS and DTR named together in one request at the first's place, TxD's break always its
// own; a pulse as a lease for its length where the port's owner keeps one, so that it falls with
// the run, and switched off at once where the run is cut short; a wait as a deadline.
class StepMaker {
  public:
    // switched: told of each line as its request has been made.
    StepMaker(LineDevice& device, LineSchedule& schedule,
              std::function<void(LineDevice::Line, bool)> switched = {});

    // Raises LineSchedule::Interrupted where a wait was cut short, and what the port raises.
    void Make(const LineStep& step);
    // The steps made so far, and the line of a pulse cut short.
    int Made() const { return made_; }
    std::optional<LineDevice::Line> CutPulse() const { return cutPulse_; }

  private:
    void Set(const std::vector<LineDevice::Change>& changes);
    void Switched(LineDevice::Line line, bool on);

    LineDevice& device_;
    LineSchedule& schedule_;
    std::function<void(LineDevice::Line, bool)> switched_;
    int made_ = 0;
    std::optional<LineDevice::Line> cutPulse_;
};
