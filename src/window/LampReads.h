#pragma once

#include "linecontrol/LineDevice.h"
#include "routes/driver/TtyCalls.h"
#include "window/InputLamps.h"
#include "window/InputWatch.h"
#include "window/LineJobs.h"

#include <QObject>

#include <functional>
#include <string>

class QCheckBox;

// The lamps' reads of the chosen port's inputs. A device's are read from its descriptor, with the
// driver's news where it gives it, and a network port's from its server's reports, as the keeper
// has taken them: nothing is opened for them. A UART's are read ten times a second while Watch
// is ticked. Reading never moves a line.
class LampReads final : public QObject {
  public:
    // chosen: the port chosen now; connectionLost: a network port's connection was let go of,
    // whose server may have dropped its lines.
    LampReads(InputLamps& lamps, QCheckBox& watch, LineJobs& jobs, TtyCalls& tty,
              std::function<LineDevice*()> chosen, std::function<void()> connectionLost,
              QObject* parent);

    // Watch ticked or unticked on the port named so: the first read is the click's own, so that
    // a refusal is raised, for the error box.
    void WatchClicked(const std::string& port);
    // readNow: unless the lamps were just lit from a read.
    void Start(bool readNow = true);
    void Stop();
    // Stopped, and the lamps out.
    void PutOut();
    bool Active() const { return watch_->Active(); }
    // Whether it waits for the driver's news, on a port that may since have closed.
    bool FollowsNotices() const { return watch_->FollowsNotices(); }

  private:
    void Read();
    // lost: where they could not be read, so that following them stops.
    void Show(const std::optional<InputLines>& inputs, bool lost);

    InputLamps& lamps_;
    QCheckBox& watchBox_;
    LineJobs& jobs_;
    std::function<LineDevice*()> chosen_;
    std::function<void()> connectionLost_;
    InputWatch* watch_;
};
