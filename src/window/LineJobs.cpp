/*
 * Keeps a queue per port in queues_, meant for the window's thread alone. Add starts a job that is
 * alone in its queue; a pool thread runs it and posts Finish back, which removes it, calls its
 * done and starts the next. Requests that need not wait bypass the queues through Now.
 */
#include "window/LineJobs.h"

#include <algorithm>
#include <limits>

LineJobs::LineJobs(std::function<void(LineDevice&)> settled) : settled_(std::move(settled)) {
    // A request waits on a server or the keeper, which is no work for a CPU: each port's running
    // request has a thread of its own, however few CPUs the machine has, so that no port waits
    // for a thread that another's server holds.
    pool_.setMaxThreadCount(std::numeric_limits<int>::max());
}

LineJobs::~LineJobs() {
    // Jobs still queued behind a running one are not started any more, since that takes a Finish
    // on the window's thread.
    pool_.waitForDone();
}

void LineJobs::Run(LineDevice* device, Work work, Done done) {
    Add(device, {std::move(work), std::move(done), true});
}

void LineJobs::RunAside(LineDevice* device, Work work, Done done) {
    Add(device, {std::move(work), std::move(done), false});
}

void LineJobs::Run(LineDevice* device, bool wait, Work work, Done done) {
    wait ? Run(device, std::move(work), std::move(done)) : Now(work, done);
}

void LineJobs::RunAside(LineDevice* device, bool wait, Work work, Done done) {
    wait ? RunAside(device, std::move(work), std::move(done)) : Now(work, done);
}

bool LineJobs::RunUnlessBusy(LineDevice* device, bool wait, Work work, Done done) {
    if (!wait) {
        Now(work, done);
        return true;
    }
    if (!Idle(device)) {
        return false;
    }
    Add(device, {std::move(work), std::move(done), false});
    return true;
}

void LineJobs::Now(const Work& work, const Done& done) {
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    done(error);
}

bool LineJobs::Busy(const LineDevice* device) const {
    const auto queue = queues_.find(device);
    return queue != queues_.end() && std::any_of(queue->second.begin(), queue->second.end(),
                                                 [](const Job& job) { return job.asked; });
}

void LineJobs::Add(LineDevice* device, Job job) {
    std::deque<Job>& queue = queues_[device];
    queue.push_back(std::move(job));
    // With more than one job the first is already running, and its Finish will start the next.
    if (queue.size() == 1) {
        Start(device);
    }
}

void LineJobs::Start(LineDevice* device) {
    // The work is copied, so that its job stays at the front while it runs and the port does not
    // count as idle.
    pool_.start([this, device, work = queues_[device].front().work] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Posted rather than called, so that queues_ needs no lock.
        QMetaObject::invokeMethod(
            this, [this, device, error] { Finish(device, error); }, Qt::QueuedConnection);
    });
}

void LineJobs::Finish(LineDevice* device, std::exception_ptr error) {
    std::deque<Job>& queue = queues_[device];
    const Done done = std::move(queue.front().done);
    queue.pop_front();
    const bool last = queue.empty();
    if (last) {
        queues_.erase(device);
        if (settled_) {
            settled_(*device);
        }
    }
    done(error);
    // last is used because queue dangles once erased. It also prevents a double start: a request
    // that done adds to an emptied port has been started by Add already.
    if (!last) {
        Start(device);
    }
}
