#pragma once

#include "routes/driver/TtyCalls.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

// News that a driver port's input lines may have changed, from the kernel's own notification
// (TIOCMIWAIT), which blocks, and so is waited for on a thread of its own: Descriptor turns
// readable at each. Where the driver gives no such news, or the device has gone, the descriptor
// turns readable once, and Notifies turns false as that is taken: the lines are then read at a
// modest rate. Waiting never moves a line.
// How often inputs are read where no news of their changes comes, and, where it comes, how
// often they are read all the same, in case a change came just before a wait began.
inline constexpr std::chrono::milliseconds InputReadInterval{100};
inline constexpr std::chrono::milliseconds InputCheckInterval{1000};

class InputNotices {
  public:
    // Waits on a duplicate of fd, its own, so that the caller may close fd whenever the device
    // goes: the wait never reaches another file that takes its number.
    InputNotices(TtyCalls& tty, int fd);
    ~InputNotices();
    InputNotices(const InputNotices&) = delete;
    InputNotices& operator=(const InputNotices&) = delete;

    int Descriptor() const { return event_.Get(); }
    // Takes the news waiting, so that the descriptor waits for the next.
    void Acknowledge();
    bool Notifies() const { return notifies_; }
    // Whether the driver's counts of the inputs' changes are as they were at the last look (or
    // at this object's making), so that a check in case a change came unnoticed needs no read,
    // which on some adapters is a request to the chip; false where the driver keeps no count.
    bool Unchanged();

  private:
    void Wait(std::promise<void> ended);

    TtyCalls& tty_;
    ::Descriptor port_;
    ::Descriptor event_;
    std::optional<std::array<int, 4>> counts_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refused_{false};
    bool notifies_ = true;
    std::future<void> ended_;
    std::thread thread_;
};
