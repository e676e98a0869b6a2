/*
 * Waits with poll up to a fixed deadline, working out the time left anew after each interrupting
 * signal, so that signals do not lengthen the wait.
 */
#include "linecontrol/PollUntil.h"

#include <algorithm>
#include <cerrno>

int MillisecondsLeft(SteadyTime deadline) {
    // Rounding down would turn the last 0.4 ms into 0, and poll would return before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline must give 0, since poll takes a negative timeout as no limit.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

int PollUntil(std::span<pollfd> waiting, std::optional<SteadyTime> deadline) {
    for (;;) {
        const int ready =
            poll(waiting.data(), waiting.size(), deadline ? MillisecondsLeft(*deadline) : -1);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}
