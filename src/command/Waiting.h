#pragma once

#include "linecontrol/Descriptor.h"

#include <chrono>
#include <optional>
#include <signal.h>

// Sleeps until the moment, on the monotonic clock that steady_clock reads, by an absolute
// sleep: a wake-up that comes late does not move the moments after it.
void SleepUntil(std::chrono::steady_clock::time_point moment);

// How a wait of the command ended.
enum class Woken { Interrupted, Notice, HungUp, TimeUp };

// The command's waits, which only an interrupt, a hang-up of the terminal, a quit, a request to
// end, or where asked a stop from the terminal cuts short: while it lives, those signals are
// taken by the waits, not left to end or stop the process, so that a run interrupted between
// two waits still switches off what it holds and ends as it says.
class Waiting {
  public:
    // stops: a stop from the terminal (Ctrl-Z) is taken too, as by a run that holds a line,
    // which must not stay on while its holder is stopped; elsewhere it stops the run.
    explicit Waiting(bool stops = false);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Until one of those signals comes, notice (unless -1) turns readable, the device open on
    // descriptor (unless -1) hangs up, as an adapter pulled out does, or until passes. The data
    // the device receives is never waited for.
    Woken Until(int descriptor, int notice,
                std::optional<std::chrono::steady_clock::time_point> until);
    // Sleeps until the moment, as SleepUntil does, unless one of those signals comes first:
    // false then.
    bool SleepUntil(std::chrono::steady_clock::time_point moment);
    // The signal that cut the last wait short.
    int Signal() const { return signal_; }

  private:
    sigset_t before_;
    Descriptor signals_;
    Descriptor timer_;
    int signal_ = SIGINT;
};
