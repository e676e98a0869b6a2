/*
 * Turns signals into something poll can wait for, so that one call watches for a signal, a
 * hang-up, a readable descriptor and a deadline. The constructor blocks the signals and opens a
 * signalfd for them, Until polls it with the caller's descriptors, and the destructor puts the old
 * mask back. Sleeping goes through Until as well, with a timerfd as the descriptor that turns
 * readable.
 */
#include "command/Waiting.h"

#include "linecontrol/PollUntil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

sigset_t Ending(bool stops) {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&ending, signal);
    }
    if (stops) {
        sigaddset(&ending, SIGTSTP);
    }
    return ending;
}

} // namespace

Waiting::Waiting(bool stops) {
    const sigset_t ending = Ending(stops);
    // Blocked before the signalfd is read, as a signal left unblocked would still take its default
    // action. The old mask is kept for the destructor.
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
    signals_ = Descriptor(signalfd(-1, &ending, SFD_CLOEXEC));
    if (!signals_) {
        // Then the signals end the process as they would, which closes the device all the same.
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
}

Waiting::~Waiting() {
    if (signals_) {
        signals_.Close();
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
}

Woken Waiting::Until(int descriptor, int notice,
                     std::optional<std::chrono::steady_clock::time_point> until) {
    // poll passes over a descriptor of -1.
    pollfd waiting[3]{{signals_.Get(), POLLIN, 0}, {descriptor, 0, 0}, {notice, POLLIN, 0}};
    const int ready = PollUntil(waiting, until);
    if (ready < 0) {
        return Woken::Interrupted;
    }
    if (ready == 0) {
        return Woken::TimeUp;
    }
    // Looked at first, so a signal wins where the device hung up or the notice came in the same
    // poll.
    if (waiting[0].revents) {
        // Taken, so that letting the mask go does not end the process with it.
        signalfd_siginfo taken{};
        while (read(signals_.Get(), &taken, sizeof taken) < 0 && errno == EINTR) {
        }
        signal_ = static_cast<int>(taken.ssi_signo);
        return Woken::Interrupted;
    }
    // The device's entry asks for no events, yet poll still reports a hang-up or an error on it,
    // so arriving data never wakes the wait.
    return waiting[1].revents ? Woken::HungUp : Woken::Notice;
}

namespace {

// Splits a moment into whole seconds and the nanoseconds left over: 5.25 s gives {5, 250000000}.
timespec Monotonic(std::chrono::steady_clock::time_point moment) {
    const auto since = moment.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

} // namespace

bool Waiting::SleepUntil(std::chrono::steady_clock::time_point moment) {
    // Without a signalfd the signals keep their former handling, so a plain sleep is enough.
    if (!signals_) {
        ::SleepUntil(moment);
        return true;
    }
    if (!timer_) {
        timer_ = Descriptor(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    }
    // The timer's absolute moment on the same clock, as precise as clock_nanosleep's.
    const itimerspec at{{0, 0}, Monotonic(moment)};
    // Setting the timer also clears an expiry left from the last sleep, so it is never read.
    // Should it fail, the sleep runs its full length, and a poll that ends at once then picks up a
    // signal that came meanwhile.
    if (!timer_ || timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
        ::SleepUntil(moment);
        return Until(-1, -1, std::chrono::steady_clock::now()) != Woken::Interrupted;
    }
    return Until(-1, timer_.Get(), std::nullopt) != Woken::Interrupted;
}

void SleepUntil(std::chrono::steady_clock::time_point moment) {
    const timespec at = Monotonic(moment);
    // The moment is absolute, so starting again after a signal handler does not lengthen the
    // sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}
