#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// When each step of a run is due, and when it was made: every step at its offset from the moment
// the run's first request was made, on the monotonic clock, slept for until
// that moment rather than for a span, so that the waits do not add up the requests' own times. A
// step whose moment has passed, behind a slow server, is made at once, and how late it was is kept.
class LineSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    // Each from the moment the run's first request was made.
    struct Timing {
        std::string step;
        std::chrono::microseconds due;
        std::chrono::microseconds made;
        std::chrono::microseconds answered;
        // How far past its moment the step was ready to be made; zero where it was waited for.
        std::chrono::microseconds late;
    };

    // What Make and Finish raise where the sleep until a step's moment was interrupted: that
    // step was not made.
    struct Interrupted {};

    // sleepUntil: false where the sleep was cut short.
    LineSchedule(std::function<Clock::time_point()> clock,
                 std::function<bool(Clock::time_point)> sleepUntil);

    // The next step's moment, from the run's first step.
    Clock::duration Due() const { return next_; }
    void DueAt(Clock::duration offset) { next_ = offset; }
    // The next step is due this much after the one before it.
    void Wait(std::chrono::microseconds duration) { next_ += duration; }
    // ... or this much after the last request was answered, as a pulse's end is due after its
    // start took effect.
    void WaitFromAnswer(std::chrono::microseconds duration) { next_ = answered_ + duration; }
    // No step is due before this moment: input that kept the run waiting moves what follows.
    void NotBefore(Clock::time_point moment);
    // Sleeps until the next step is due, then makes its request, timed; or, as the rest of the
    // step just made, makes it at once.
    void Make(const std::string& step, const std::function<void()>& request, bool rest = false);
    // Sleeps until a wait that no step followed has passed.
    void Finish();
    const std::vector<Timing>& Timings() const { return timings_; }

  private:
    Clock::duration Since(Clock::time_point moment) const { return moment - *start_; }
    // Returns how late the moment came, zero where it was slept for.
    Clock::duration SleepUntilDue();

    std::function<Clock::time_point()> clock_;
    std::function<bool(Clock::time_point)> sleepUntil_;
    std::optional<Clock::time_point> start_;
    Clock::duration next_{};
    Clock::duration answered_{};
    std::vector<Timing> timings_;
};
