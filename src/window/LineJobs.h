#pragma once

#include "linecontrol/LineDevice.h"

#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <set>

// A port's requests that may wait on its server or on the keeper, run off the window's thread so
// that the window never stalls on them: one at a time per port, each answered on the window's
// thread. While one of a port's requests runs, the window asks that port nothing else.
class LineJobs final : public QObject {
    Q_OBJECT

  public:
    LineJobs() = default;
    // Waits for those running, as their ports go with the window.
    ~LineJobs() override;

    // work runs on a thread of its own; done, on this one, with what work raised, if anything.
    void Run(LineDevice* device, std::function<void()> work,
             std::function<void(std::exception_ptr)> done);
    bool Busy(const LineDevice* device) const { return busy_.count(device) > 0; }

  private:
    QThreadPool pool_;
    std::set<const LineDevice*> busy_;
};
