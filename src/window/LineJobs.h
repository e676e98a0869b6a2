#pragma once

#include "linecontrol/LineDevice.h"

#include <QObject>
#include <QThreadPool>

#include <deque>
#include <exception>
#include <functional>
#include <map>

// A port's requests that may wait on its server or on the keeper, run off the window's thread so
// that the window never stalls on them: one at a time per port, in turn, each port's on a thread
// of its own, each answered on the window's thread. The window touches a port only while none of
// its requests runs.
class LineJobs final : public QObject {
    Q_OBJECT

  public:
    using Work = std::function<void()>;
    // With what the work raised, if anything.
    using Done = std::function<void(std::exception_ptr)>;

    // settled is told of each port whose last request has been answered, before its done.
    explicit LineJobs(std::function<void(LineDevice&)> settled = {});
    // Waits for those running, as their ports go with the window.
    ~LineJobs() override;

    // The user's request: the port is busy until it is answered.
    void Run(LineDevice* device, Work work, Done done);

    // A request the window goes on meanwhile, as a held line's: in turn with the others, but the
    // port not busy for it, so that the held button keeps its focus.
    void RunAside(LineDevice* device, Work work, Done done);

    // The same where the request may wait (wait), and else at once, on this thread, done told
    // alike: one path for a request either way.
    void Run(LineDevice* device, bool wait, Work work, Done done);
    void RunAside(LineDevice* device, bool wait, Work work, Done done);
    // A look that nobody waits for, such as the lamps' reading: where it would wait, none while
    // the port has a request in hand, whose answer will do. Whether it was started.
    bool RunUnlessBusy(LineDevice* device, bool wait, Work work, Done done);

    // Whether one of the user's requests of the port waits or runs.
    bool Busy(const LineDevice* device) const;
    // Whether nothing of the port waits or runs, so that it may be touched here.
    bool Idle(const LineDevice* device) const { return !queues_.contains(device); }

  private:
    struct Job {
        Work work;
        Done done;
        bool asked;
    };
    void Add(LineDevice* device, Job job);
    static void Now(const Work& work, const Done& done);
    void Start(LineDevice* device);
    void Finish(LineDevice* device, std::exception_ptr error);

    std::function<void(LineDevice&)> settled_;
    QThreadPool pool_;
    // Each port's requests, the first running.
    std::map<const LineDevice*, std::deque<Job>> queues_;
};
