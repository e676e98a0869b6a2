/*
 * Follows a port's inputs, either printing each change or waiting for one level. Both runs start
 * listening, take a first reading, then loop on Next, which sleeps until something deserves a new
 * reading. The levels themselves come from reading the device again, not from the event that woke
 * the run.
 */
#include "command/InputRuns.h"

#include "command/ExitStatus.h"
#include "command/LinePrinting.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"

#include <ostream>

namespace {

// How far past its limit a wait may take to hear the keeper's last answer.
constexpr std::chrono::milliseconds WaitOverrun{50};

} // namespace

InputRuns::InputRuns(LineEnvironment& environment, LineDevice& device)
    : env_(environment), device_(device) {}

InputRuns::~InputRuns() = default;

int InputRuns::Watch(bool json) {
    // Before the first reading, so that a change between the two is not missed.
    Listen();
    InputLines last = Inputs();
    for (const Input input : AllInputs) {
        // The starting levels are printed as changes too, giving later lines something to be
        // compared with.
        PrintInputChange(env_.out(), env_.now(), input, last.Level(input), json);
    }
    for (;;) {
        switch (Next(std::nullopt)) {
        case Woken::Interrupted:
            return 0;
        case Woken::HungUp:
            return Gone();
        // Without a limit, running out of time only means that the inputs are due to be read
        // again.
        case Woken::Notice:
        case Woken::TimeUp:
            break;
        }
        const InputLines now = Inputs();
        for (const Input input : AllInputs) {
            if (now.Level(input) != last.Level(input)) {
                PrintInputChange(env_.out(), env_.now(), input, now.Level(input), json);
            }
        }
        last = now;
    }
}

int InputRuns::Wait(Input input, bool on, std::chrono::microseconds limit,
                    const std::string& limitText) {
    // Taken before listening starts, so time spent on opening counts against the limit.
    const auto until = env_.clock() + limit;
    const std::string what = std::string(InputName(input)) + " of " + device_.Port();
    // A server's port is asked through the keeper, or a connection of its own, either of which
    // answers by the limit or not at all.
    const auto due = std::chrono::steady_clock::now() + limit + WaitOverrun;
    if (env_.keeper) {
        env_.keeper->AnswerBy(due);
    }
    device_.AnswerBy(due);
    Listen();
    // Read before any sleep: an input already in the wanted state returns 0 at once.
    while (Inputs().Level(input) != on) {
        switch (Next(until)) {
        case Woken::Interrupted:
            env_.err() << WaitInterruptedMessage(what, on) << "\n";
            return WaitFailed;
        case Woken::HungUp:
            // Its result is dropped, so that status 1 keeps meaning that the limit passed.
            Gone();
            return WaitFailed;
        case Woken::TimeUp:
            // Next also returns TimeUp at its own reading interval, so only the clock tells
            // whether the limit has come.
            if (env_.clock() >= until) {
                env_.err() << WaitTimedOutMessage(what, on, limitText) << "\n";
                return 1;
            }
            break;
        case Woken::Notice:
            break;
        }
    }
    return 0;
}

int InputRuns::Gone() {
    // The notices were built on the device's descriptor, so they go before DeviceGone deals with
    // the device.
    notices_.reset();
    return DeviceGone(env_.err(), device_);
}

InputLines InputRuns::Inputs() {
    return device_.Inputs();
}

void InputRuns::Listen() {
    // Made once at most; a device without notices is read at intervals instead.
    if (device_.HasNotices() && !notices_) {
        notices_ = std::make_unique<InputNotices>(env_.tty, device_.KeepOpen());
    }
}

Woken InputRuns::Next(std::optional<std::chrono::steady_clock::time_point> until) {
    const int descriptor = device_.HasNotices() ? device_.KeepOpen() : -1;
    for (;;) {
        const int notice = notices_ && notices_->Notifies() ? notices_->Descriptor() : -1;
        auto next = env_.clock() + (notice >= 0 ? InputCheckInterval : InputReadInterval);
        // The sleep is cut short at the limit, so a wait does not overshoot it by an interval.
        if (until && *until < next) {
            next = *until;
        }
        const Woken woken = env_.await(descriptor, notice, next);
        if (woken == Woken::Notice) {
            notices_->Acknowledge();
            notices_->Unchanged();
            return woken;
        }
        // With notices working, an interval that ends with nothing changed goes back to sleep
        // without waking the caller. Without them, each interval's end is returned, since only the
        // caller's reading can find a change.
        if (woken == Woken::TimeUp && notice >= 0 && (!until || env_.clock() < *until) &&
            notices_->Unchanged()) {
            continue;
        }
        return woken;
    }
}
