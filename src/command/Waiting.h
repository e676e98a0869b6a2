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

// The command's waits, which only an interrupt, a hang-up of the terminal or a request to end
// cuts short: from the first wait on, those signals are taken by the waits, not left to end the
// process, so that a watch that is interrupted between two waits still ends as it says.
class Waiting {
  public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Until one of those signals comes, notice (unless -1) turns readable, the device open on
    // descriptor (unless -1) hangs up, as an adapter pulled out does, or until passes. The data
    // the device receives is never waited for.
    Woken Until(int descriptor, int notice,
                std::optional<std::chrono::steady_clock::time_point> until);

  private:
    sigset_t before_;
    Descriptor signals_;
};
