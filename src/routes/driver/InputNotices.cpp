#include "routes/driver/InputNotices.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int Inputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;

// Sent to the waiting thread alone, to end its wait: its handler does nothing, and is set
// without SA_RESTART, so that the kernel ends the wait with EINTR instead of going on with it.
int WakeSignal() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGRTMIN, &action, nullptr);
    });
    return SIGRTMIN;
}

void Tell(int event) {
    const std::uint64_t one = 1;
    while (write(event, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

InputNotices::InputNotices(TtyCalls& tty, int fd)
    : tty_(tty), port_(tty.Duplicate(fd), &tty), event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    WakeSignal();
    Unchanged();
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::thread(&InputNotices::Wait, this, std::move(ended));
}

// A signal may come just before the thread enters its wait, and be lost: it is sent again until
// the thread has ended.
InputNotices::~InputNotices() {
    stopping_ = true;
    while (ended_.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        pthread_kill(thread_.native_handle(), WakeSignal());
    }
    thread_.join();
}

void InputNotices::Acknowledge() {
    std::uint64_t count;
    while (read(event_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (refused_) {
        notifies_ = false;
    }
}

bool InputNotices::Unchanged() {
    serial_icounter_struct now{};
    if (tty_.ChangeCounts(port_.Get(), now) != 0) {
        counts_.reset();
        return false;
    }
    const std::array<int, 4> counts{now.cts, now.dsr, now.dcd, now.rng};
    return std::exchange(counts_, counts) == counts;
}

void InputNotices::Wait(std::promise<void> ended) {
    // The process's signals are for its other threads to take; this one takes its wake alone.
    sigset_t others;
    sigfillset(&others);
    sigdelset(&others, WakeSignal());
    pthread_sigmask(SIG_SETMASK, &others, nullptr);
    while (!stopping_) {
        if (tty_.WaitModemChange(port_.Get(), Inputs) == 0) {
            Tell(event_.Get());
        } else if (errno != EINTR) {
            // No news from this driver, or none any more from a device that has gone: the
            // reader finds out which.
            refused_ = true;
            Tell(event_.Get());
            break;
        }
    }
    ended.set_value();
}
