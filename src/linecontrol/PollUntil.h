#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <span>

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds left until the deadline, rounded up, as poll takes them: 0 once it has passed.
int MillisecondsLeft(SteadyTime deadline);

// Waits until one of the descriptors is ready or the deadline passes (never, where there is
// none); a signal does not end the wait. The number ready, 0 once the deadline has passed, or -1
// with errno.
int PollUntil(std::span<pollfd> waiting, std::optional<SteadyTime> deadline);
