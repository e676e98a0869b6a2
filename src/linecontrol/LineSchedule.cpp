/*
 * Keeps a run's steps on one time axis that begins when its first request is made. The waits and
 * NotBefore only move the next offset; Make sleeps until that moment, sends the request and
 * records its timing, so they must be called before the Make they delay. Finish sleeps out a
 * trailing wait.
 */
#include "linecontrol/LineSchedule.h"

#include <utility>

using std::chrono::duration_cast;
using std::chrono::microseconds;

LineSchedule::LineSchedule(std::function<Clock::time_point()> clock,
                           std::function<bool(Clock::time_point)> sleepUntil)
    : clock_(std::move(clock)), sleepUntil_(std::move(sleepUntil)) {}

void LineSchedule::NotBefore(Clock::time_point moment) {
    if (start_ && Since(moment) > next_) {
        next_ = Since(moment);
    }
}

LineSchedule::Clock::duration LineSchedule::SleepUntilDue() {
    if (!start_) {
        return {};
    }
    const Clock::time_point ready = clock_();
    const Clock::time_point due = *start_ + next_;
    if (ready >= due) {
        return ready - due;
    }
    if (!sleepUntil_(due)) {
        throw Interrupted{};
    }
    return {};
}

void LineSchedule::Make(const std::string& step, const std::function<void()>& request, bool rest) {
    const Clock::duration late = rest ? Clock::duration{} : SleepUntilDue();
    const Clock::time_point made = clock_();
    // Taken before the request is sent: after a first request of 30 ms, a 100 ms wait sleeps 70
    // ms.
    if (!start_) {
        start_ = made;
    }
    request();
    answered_ = Since(clock_());
    timings_.push_back({step, duration_cast<microseconds>(next_),
                        duration_cast<microseconds>(Since(made)),
                        duration_cast<microseconds>(answered_), duration_cast<microseconds>(late)});
}

void LineSchedule::Finish() {
    if (start_) {
        SleepUntilDue();
    }
}
