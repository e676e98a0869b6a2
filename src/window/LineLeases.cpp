/*
 * Take asks for a lease through LineJobs, and Taken stores it, shows the line on and arms a
 * notifier and a timer for it. A lease then ends in one of three ways: LetGo by the user, LetGo
 * from the timer, or the notifier reporting that its owner has gone. Each empties the line's slot
 * in leases_ first, so that the others find nothing left to end. wanted_ covers the time before
 * the lease arrives.
 */
#include "window/LineLeases.h"

#include "linecontrol/Messages.h"
#include "settings/Settings.h"
#include "window/ErrorReport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <stdexcept>
#include <utility>

namespace {

std::size_t Index(LineDevice::Line line) {
    return static_cast<std::size_t>(line);
}

} // namespace

LineLeases::LineLeases(LineJobs& jobs, std::function<LineDevice*()> chosen,
                       std::function<void(Line, bool)> show)
    : jobs_(jobs), chosen_(std::move(chosen)), show_(std::move(show)) {
    for (QTimer*& limit : limits_) {
        limit = new QTimer(this);
        limit->setSingleShot(true);
    }
}

void LineLeases::Take(Line line) {
    const std::size_t at = Index(line);
    LineDevice* const device = chosen_();
    if (!device || leases_.at(at)) {
        return;
    }
    // The most a line is held: the settings', as for the command's, read before it moves.
    std::optional<HoldLimit> limit;
    try {
        limit = HoldLimitSetting();
    } catch (const std::exception& error) {
        ReportError(error);
        return;
    }
    wanted_.at(at) = true;
    // The outer pointer is a slot shared by the two callbacks: the work fills it, perhaps on a
    // pool thread, and done reads it afterwards.
    auto lease = std::make_shared<std::shared_ptr<LineLease>>();
    jobs_.RunAside(
        device, device->MayWait(line),
        [device, line, lease, limit] { *lease = device->HoldOn(line, limit); },
        [this, device, line, at, lease, limit](std::exception_ptr error) {
            if (error) {
                wanted_.at(at) = false;
                ReportError(error);
                return;
            }
            // The button may have been let go of, or another port chosen, while the request ran;
            // the lease that has arrived is then ended instead of kept.
            if (wanted_.at(at) && chosen_() == device) {
                Taken(line, device, limit, *lease);
                return;
            }
            // Let go of before it was on.
            jobs_.RunAside(
                device, [ended = *lease] { ended->End(); }, [](std::exception_ptr) {});
        });
}

void LineLeases::Taken(Line line, LineDevice* device, const std::optional<HoldLimit>& limit,
                       std::shared_ptr<LineLease> lease) {
    const std::size_t at = Index(line);
    // Should the keeper that holds it end meanwhile, it is switched off here, and said.
    if (const int owner = lease->Descriptor(); owner >= 0) {
        watches_.at(at) = new QSocketNotifier(owner, QSocketNotifier::Read, this);
        connect(watches_.at(at), &QSocketNotifier::activated, this, [this, line, at] {
            delete std::exchange(watches_.at(at), nullptr);
            wanted_.at(at) = false;
            limits_.at(at)->stop();
            if (const std::shared_ptr<LineLease> lost = std::move(leases_.at(at))) {
                show_(line, false);
                ReportError(std::runtime_error(lost->Lost()));
            }
        });
    }
    leases_.at(at) = std::move(lease);
    show_(line, true);
    if (limit) {
        // The timer is reused for each hold of the line. Without this, the timeout of an earlier
        // hold would fire as well, with its old device and limit.
        limits_.at(at)->disconnect();
        connect(limits_.at(at), &QTimer::timeout, this, [this, device, line, limit] {
            LetGo(line, true);
            ReportError(std::runtime_error(HoldLimitMessage(device->Port(), line, limit->text)));
        });
        limits_.at(at)->start(std::chrono::duration_cast<std::chrono::milliseconds>(limit->most));
    }
}

void LineLeases::LetGo(Line line, bool atLimit) {
    const std::size_t at = Index(line);
    // Cleared even where there is no lease yet: this is how a Take still in progress learns that
    // its line is no longer wanted.
    wanted_.at(at) = false;
    limits_.at(at)->stop();
    // The notifier goes before the lease is ended, so that an end asked for here is not reported
    // as a loss.
    delete std::exchange(watches_.at(at), nullptr);
    std::shared_ptr<LineLease> lease = std::move(leases_.at(at));
    // Reached when the button is released after the limit has passed, for example: the line has
    // been dealt with and nothing more is said.
    if (!lease) {
        return;
    }
    show_(line, false);
    LineDevice* const device = chosen_();
    const std::string port = device ? device->Port() : std::string();
    auto off = std::make_shared<bool>(true);
    // With no port chosen, device is null and wait is false, so End runs at once on this thread
    // and no queue is made for a null port.
    jobs_.RunAside(
        device, device && device->MayWait(line), [lease, off] { *off = lease->End(); },
        [port, line, atLimit, off](std::exception_ptr error) {
            if (error) {
                ReportError(error);
            } else if (!*off && !atLimit) {
                ReportError(std::runtime_error(HoldSwitchedMessage(port, line)));
            }
        });
}

void LineLeases::LetGoOfAll() {
    for (const Line line : {Line::TxD, Line::RTS, Line::DTR}) {
        LetGo(line);
    }
}
