#include "DeviceLines.h"

#include "Accounts.h"
#include "PortSetUp.h"
#include "PrivilegedInstruction.h"
#include "Refusals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>

using namespace KeeperProtocol;

namespace {

int Bit(LineDevice::Line line) {
    return line == LineDevice::Line::RTS   ? TIOCM_RTS
           : line == LineDevice::Line::DTR ? TIOCM_DTR
                                           : 0;
}

} // namespace

DeviceLines::DeviceLines(std::string device, Restore restore, TtyCalls& tty, std::string adapter,
                         KeeperLink* keeper)
    : device_(std::move(device)), adapter_(std::move(adapter)), restore_(std::move(restore)),
      tty_(tty), keeper_(keeper) {}

// Closing leaves the lines as they are: the hang-up on close was turned off at the set-up.
DeviceLines::~DeviceLines() {
    Release();
}

void DeviceLines::Release() {
    if (fd_ >= 0) {
        tty_.Close(fd_);
        fd_ = -1;
    }
    kept_ = false;
    txd_.reset();
}

void DeviceLines::Switch(Line line, bool on) {
    if (fd_ < 0) {
        Open(line);
    }
    const int result = line == Line::TxD
                           ? tty_.BreakControl(fd_, on ? TIOCSBRK : TIOCCBRK)
                           : tty_.ModemControl(fd_, on ? TIOCMBIS : TIOCMBIC, Bit(line));
    if (result != 0) {
        Fail(line, errno);
    }
    if (line == Line::TxD && kept_) {
        // So that the next run can say what TxD is.
        txd_ = on;
        keeper_->Ask({Request::Break, device_, 0, 0, on});
    }
}

DeviceLines::Lines DeviceLines::Read() {
    const int fd = Hold();
    int bits = 0;
    if (tty_.ModemStatus(fd, bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) {
            throw std::runtime_error(LinesUnreadableMessage(device_));
        }
        Fail(std::nullopt, errno);
    }
    return {(bits & TIOCM_RTS) != 0,
            (bits & TIOCM_DTR) != 0,
            txd_,
            {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
             (bits & TIOCM_RNG) != 0}};
}

std::optional<DeviceLines::Lines> DeviceLines::Peek() {
    if (fd_ < 0 && keeper_) {
        if (const auto reply = keeper_->Ask({Request::Peek, device_});
            reply && reply->answer.kind == Answer::Kept) {
            fd_ = reply->fd;
            kept_ = true;
            txd_ = reply->answer.txd;
        }
    }
    if (fd_ < 0) {
        return std::nullopt;
    }
    return Read();
}

int DeviceLines::Hold() {
    if (fd_ < 0) {
        Open(std::nullopt);
    }
    return fd_;
}

void DeviceLines::Open(std::optional<Line> line) {
    // Where the open may raise DTR and RTS, each goes back to what restore says of it.
    int wanted = 0;
    for (const Line each : {Line::DTR, Line::RTS}) {
        wanted |= restore_(each) ? Bit(each) : 0;
    }
    const int switching = line ? Bit(*line) : 0;
    if (keeper_) {
        if (const auto reply = keeper_->Ask({Request::Keep, device_, wanted, switching})) {
            if (reply->answer.kind == Answer::Failed) {
                Fail(line, reply->answer.error);
            }
            if (reply->answer.kind == Answer::Kept) {
                fd_ = reply->fd;
                raised_ = reply->answer.raised;
                kept_ = true;
                txd_ = reply->answer.txd;
                return;
            }
        }
    }
    const OpenedPort opened = OpenAndSetUp(tty_, device_, wanted, switching);
    if (opened.fd < 0) {
        Fail(line, opened.error);
    }
    fd_ = opened.fd;
    raised_ = opened.raised;
}

void UnpluggedLines::Switch(Line, bool) {
    throw std::runtime_error(DeviceGoneMessage(device_));
}

InputLines UnpluggedLines::Inputs() {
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
            throw std::runtime_error(DeviceCannotMessage(device_, adapter_, *line));
        }
        break;
    default:
        break;
    }
    throw std::runtime_error(
        line ? DeviceFailedMessage(device_, LineName(*line), std::strerror(error))
             : DeviceUnreadableMessage(device_, std::strerror(error)));
}
