#include "routes/driver/DeviceLines.h"

#include "linecontrol/Accounts.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "routes/driver/PortSetUp.h"
#include "routes/keeper/KeptLease.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <utility>

using namespace KeeperProtocol;

namespace {

int Bit(LineDevice::Line line) {
    return line == LineDevice::Line::RTS   ? TIOCM_RTS
           : line == LineDevice::Line::DTR ? TIOCM_DTR
                                           : 0;
}

} // namespace

DeviceLines::DeviceLines(std::string device, Restore restore, TtyCalls& tty, Naming adapter,
                         KeeperLink* keeper)
    : device_(std::move(device)), adapter_(std::move(adapter)), restore_(std::move(restore)),
      tty_(tty), keeper_(keeper) {}

// Closing leaves the lines as they are: the hang-up on close was turned off at the set-up.
DeviceLines::~DeviceLines() {
    Release();
}

void DeviceLines::Release() {
    fd_.Close();
    counts_.reset();
    modemBits_.reset();
    modemFresh_ = false;
    kept_ = false;
    txd_.reset();
}

void DeviceLines::Switch(Line line, bool on) {
    if (!fd_) {
        Open(line, Bit(line));
    }
    std::optional<SwitchCounts::Locked> counted =
        counts_ ? std::optional(counts_->Switching({line})) : std::nullopt;
    const int result = line == Line::TxD
                           ? tty_.BreakControl(fd_.Get(), on ? TIOCSBRK : TIOCCBRK)
                           : tty_.ModemControl(fd_.Get(), on ? TIOCMBIS : TIOCMBIC, Bit(line));
    counted.reset();
    if (result != 0) {
        modemBits_.reset();
        Fail(line, errno);
    }
    if (line != Line::TxD && modemBits_) {
        modemBits_ = on ? *modemBits_ | Bit(line) : *modemBits_ & ~Bit(line);
        modemFresh_ = false;
    }
    if (line == Line::TxD && kept_) {
        // So that the next run can say what TxD is.
        txd_ = on;
        try {
            keeper_->Ask(KeeperProtocol::Break{device_, on});
        } catch (const std::runtime_error&) {
            // The line has moved all the same; only the next run's word on TxD is lost.
        }
    }
}

void DeviceLines::SwitchTogether(Change first, Change second) {
    if (!fd_) {
        Open(first.line, Bit(first.line) | Bit(second.line));
    }
    if (!modemBits_ && !ReadModemBits()) {
        Fail(first.line, errno);
    }
    int wanted = *modemBits_;
    for (const Change change : {first, second}) {
        wanted = change.on ? wanted | Bit(change.line) : wanted & ~Bit(change.line);
    }
    // Only a fresh read says that both already are as asked: another program may have switched
    // them since.
    if (std::exchange(modemFresh_, false) && wanted == *modemBits_) {
        return;
    }
    const std::optional<SwitchCounts::Locked> counted =
        counts_ ? std::optional(counts_->Switching({first.line, second.line})) : std::nullopt;
    if (tty_.ModemControl(fd_.Get(), TIOCMSET, wanted) != 0) {
        modemBits_.reset();
        Fail(first.line, errno);
    }
    modemBits_ = wanted;
}

std::unique_ptr<LineLease> DeviceLines::HoldOn(Line line, const std::optional<HoldLimit>& limit) {
    return Lease(line, limit, false);
}

// Where no keeper holds the port, or the line is on already, switched on here instead.
std::unique_ptr<LineLease> DeviceLines::PulseOn(Line line, std::chrono::microseconds length) {
    if (std::unique_ptr<LineLease> lease = Lease(line, PulseLimit(length), true)) {
        return lease;
    }
    return LineDevice::PulseOn(line, length);
}

// Whether the line is on already, or held by another run, the keeper finds in the same step as
// it switches it on.
std::unique_ptr<LineLease> DeviceLines::Lease(Line line, const std::optional<HoldLimit>& limit,
                                              bool pulse) {
    KeepOpen();
    std::optional<KeeperLink::Leased> leased =
        kept_ ? keeper_->Lease(KeeperProtocol::Hold{device_, line, limit}) : std::nullopt;
    if (!leased && pulse) {
        return nullptr;
    }
    if (!leased) {
        throw std::runtime_error(HoldNeedsKeeperMessage(device_, line));
    }
    if (std::holds_alternative<KeeperProtocol::Refused>(leased->answer)) {
        if (pulse) {
            return nullptr;
        }
        throw std::runtime_error(KeeperRefusedMessage());
    }
    if (const auto* said = std::get_if<KeeperProtocol::Said>(&leased->answer)) {
        throw std::runtime_error(said->text);
    }
    if (const auto* failed = std::get_if<KeeperProtocol::Failed>(&leased->answer)) {
        if (failed->error == EALREADY) {
            if (pulse) {
                return nullptr;
            }
            throw std::runtime_error(AlreadyOnMessage(device_, line));
        }
        Fail(line, failed->error);
    }
    if (!std::holds_alternative<KeeperProtocol::Done>(leased->answer)) {
        // The keeper let go of it meanwhile, as of one pulled out.
        Release();
        throw std::runtime_error(DeviceGoneMessage(device_));
    }
    modemBits_.reset();
    modemFresh_ = false;
    if (line == Line::TxD) {
        txd_ = true;
    }
    return std::make_unique<KeptLease>(std::move(leased->connection), device_, line, [this, line] {
        const bool off =
            fd_ && (line == Line::TxD ? tty_.BreakControl(fd_.Get(), TIOCCBRK)
                                      : tty_.ModemControl(fd_.Get(), TIOCMBIC, Bit(line))) == 0;
        return HoldLostMessage(device_, line, off);
    });
}

bool DeviceLines::ReadModemBits() {
    int bits = 0;
    if (tty_.ModemStatus(fd_.Get(), bits) != 0) {
        return false;
    }
    modemBits_ = bits;
    modemFresh_ = true;
    return true;
}

LineStates DeviceLines::Read() {
    const int fd = KeepOpen();
    int bits = 0;
    if (tty_.ModemStatus(fd, bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) {
            throw std::runtime_error(LinesUnreadableMessage(device_));
        }
        Fail(std::nullopt, errno);
    }
    return {txd_,
            (bits & TIOCM_RTS) != 0,
            (bits & TIOCM_DTR) != 0,
            (bits & TIOCM_CTS) != 0,
            (bits & TIOCM_DSR) != 0,
            (bits & TIOCM_CAR) != 0,
            (bits & TIOCM_RNG) != 0};
}

void DeviceLines::Ready() {
    TakeKeptIfAny();
    // So that a first switch of two lines together need not read them first; a driver that
    // cannot say is asked again then.
    if (fd_ && !modemBits_) {
        ReadModemBits();
    }
}

void DeviceLines::TakeKeptIfAny() {
    if (!fd_ && keeper_) {
        if (auto reply = keeper_->Ask(KeeperProtocol::Peek{device_});
            reply && reply->As<KeeperProtocol::Kept>()) {
            TakeKept(*reply);
        }
    }
}

std::optional<LineStates> DeviceLines::Peek() {
    TakeKeptIfAny();
    if (!fd_) {
        return std::nullopt;
    }
    return Read();
}

int DeviceLines::KeepOpen() {
    if (!fd_) {
        Open(std::nullopt, 0);
    }
    return fd_.Get();
}

// The keeper's copy is closed through the device's calls, as one opened here is.
void DeviceLines::TakeKept(KeeperLink::Reply& reply) {
    fd_ = Descriptor(reply.fd.Release(), &tty_);
    counts_ = SwitchCounts::Map(std::move(reply.counts));
    kept_ = true;
    txd_ = reply.As<KeeperProtocol::Kept>()->txd;
}

void DeviceLines::Open(std::optional<Line> line, int switching) {
    // Where the open may raise DTR and RTS, each goes back to what restore says of it.
    int restore = 0;
    for (const Line each : {Line::DTR, Line::RTS}) {
        restore |= restore_(each) ? Bit(each) : 0;
    }
    if (keeper_) {
        if (auto reply = keeper_->Ask(KeeperProtocol::Keep{device_, restore, switching})) {
            if (const auto* failed = reply->As<KeeperProtocol::Failed>()) {
                Fail(line, failed->error);
            }
            const auto* kept = reply->As<KeeperProtocol::Kept>();
            if (!kept) {
                // A keeper runs, and may hold the port: so it is not opened here.
                throw std::runtime_error(KeeperRefusedMessage());
            }
            raised_ = kept->raised;
            TakeKept(*reply);
            return;
        }
    }
    OpenedPort opened = OpenAndSetUp(tty_, device_, restore, switching);
    if (!opened.fd) {
        Fail(line, opened.error);
    }
    fd_ = std::move(opened.fd);
    raised_ = opened.raised;
}

void UnpluggedLines::Switch(Line, bool) {
    throw std::runtime_error(DeviceGoneMessage(device_));
}

InputLines UnpluggedLines::Inputs() {
    throw std::runtime_error(DeviceGoneMessage(device_));
}

LineStates UnpluggedLines::Read() {
    throw std::runtime_error(DeviceGoneMessage(device_));
}

void DeviceLines::Fail(std::optional<Line> line, int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
        // What is open of a device that has gone is dead; plugged in again, it needs a new open.
        Release();
        throw std::runtime_error(DeviceGoneMessage(device_));
    case EBUSY:
        throw std::runtime_error(DeviceBusyMessage(device_));
    case EACCES:
    case EPERM:
        // Open to its group only, and this account is not in it.
        if (struct stat status{}; tty_.Stat(device_, status) == 0 &&
                                  (status.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP) &&
                                  !InGroup(status.st_gid)) {
            throw PrivilegedInstruction(NotInGroupMessage(UserName(), GroupName(status.st_gid)));
        }
        break;
    case EINVAL:
    case ENOTTY:
    case EOPNOTSUPP:
    // A control request that the adapter itself stalls, as some do their break.
    case EPIPE:
        if (line) {
            throw std::runtime_error(
                DeviceCannotMessage(device_, adapter_ ? adapter_() : "", *line));
        }
        break;
    default:
        break;
    }
    throw std::runtime_error(
        line ? DeviceFailedMessage(device_, LineName(*line), std::strerror(error))
             : DeviceUnreadableMessage(device_, std::strerror(error)));
}
