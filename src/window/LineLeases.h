#pragma once

#include "linecontrol/LineDevice.h"
#include "window/LineJobs.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// The window's held lines: each the chosen port's line on as a lease, taken as its button is
// pressed and ended as it is let go of, as its limit passes by the window's clock as by its
// owner's, or as the window goes. A lease that its owner ends meanwhile, as a keeper that ends,
// and one that another run's switch has ended, is said.
class LineLeases final : public QObject {
  public:
    using Line = LineDevice::Line;

    // chosen: the port chosen now; show: a line's caption shown on or off.
    LineLeases(LineJobs& jobs, std::function<LineDevice*()> chosen,
               std::function<void(Line, bool)> show);

    // The line's lease taken on the chosen port, with the settings' limit, as the command's.
    void Take(Line line);
    // The line's lease ended; atLimit: as its limit passed, which is said instead of what ended
    // it.
    void LetGo(Line line, bool atLimit = false);
    void LetGoOfAll();
    // Whether the line is held on now.
    bool Holds(Line line) const { return leases_.at(static_cast<std::size_t>(line)) != nullptr; }

  private:
    // The lease taken, watched for its owner's end, and timed to its limit.
    void Taken(Line line, LineDevice* device, const std::optional<HoldLimit>& limit,
               std::shared_ptr<LineLease> lease);

    LineJobs& jobs_;
    std::function<LineDevice*()> chosen_;
    std::function<void(Line, bool)> show_;
    // By line: its lease, whether it is still wanted while being taken, its limit, and the
    // owner's end of it, watched for the owner's own end.
    std::array<std::shared_ptr<LineLease>, 3> leases_;
    std::array<bool, 3> wanted_{};
    std::array<QTimer*, 3> limits_{};
    std::array<QSocketNotifier*, 3> watches_{};
};
