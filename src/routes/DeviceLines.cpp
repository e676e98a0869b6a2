#include "DeviceLines.h"

#include "Accounts.h"
#include "PrivilegedInstruction.h"
#include "Refusals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>

namespace {

constexpr int BothLines = TIOCM_DTR | TIOCM_RTS;

// The settings every serial driver gives a port of its own until a program changes them: the
// kernel's terminal settings at 9600 baud, 8 bits, no parity, no hardware flow control, the
// modem's lines ignored, and the hang-up on close on.
bool KernelDefaults(const termios& settings) {
    constexpr tcflag_t hardware =
        CBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL | HUPCL;
    return (settings.c_cflag & hardware) == (B9600 | CS8 | CREAD | CLOCAL | HUPCL) &&
           settings.c_iflag == (ICRNL | IXON) && settings.c_oflag == (OPOST | ONLCR) &&
           settings.c_lflag == (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN);
}

} // namespace

DeviceLines::DeviceLines(std::string device, Restore restore, TtyCalls& tty, std::string adapter)
    : device_(std::move(device)), adapter_(std::move(adapter)), restore_(std::move(restore)),
      tty_(tty) {}

// Closing leaves the lines as they are: the hang-up on close was turned off when it opened.
DeviceLines::~DeviceLines() {
    Release();
}

void DeviceLines::Release() {
    if (fd_ >= 0) {
        tty_.Close(fd_);
        fd_ = -1;
    }
}

void DeviceLines::Switch(Line line, bool on) {
    if (fd_ < 0) {
        Open(line);
    }
    const int result = line == Line::TxD
                           ? tty_.BreakControl(fd_, on ? TIOCSBRK : TIOCCBRK)
                           : tty_.ModemControl(fd_, on ? TIOCMBIS : TIOCMBIC,
                                               line == Line::RTS ? TIOCM_RTS : TIOCM_DTR);
    if (result != 0) {
        Fail(line, errno);
    }
}

DeviceLines::Lines DeviceLines::Read() {
    const int fd = Hold();
    int bits = 0;
    if (tty_.ModemStatus(fd, bits) != 0) {
        Fail(std::nullopt, errno);
    }
    return {(bits & TIOCM_RTS) != 0, (bits & TIOCM_DTR) != 0};
}

int DeviceLines::Hold() {
    if (fd_ < 0) {
        Open(std::nullopt);
    }
    return fd_;
}

void DeviceLines::Open(std::optional<Line> line) {
    // Without O_NOCTTY the device could become this process's terminal; without O_NONBLOCK the
    // open would wait for carrier.
    const int fd = tty_.Open(device_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(line, errno);
    }
    const auto failed = [&] {
        const int error = errno;
        tty_.Close(fd);
        Fail(line, error);
    };
    termios settings{};
    if (tty_.GetAttributes(fd, settings) != 0) {
        failed();
    }
    // The kernel raised DTR and RTS at this open unless the speed was B0: then the lines are as
    // they were, and only what a change of settings moves is put back.
    const bool raised = cfgetospeed(&settings) != B0;
    int wanted = 0;
    if (raised) {
        for (const auto& [name, bit] :
             {std::pair{Line::DTR, TIOCM_DTR}, std::pair{Line::RTS, TIOCM_RTS}}) {
            wanted |= restore_(name) ? bit : 0;
        }
    }
    bool changed = false;
    if (raised && KernelDefaults(settings) && !tty_.Console(device_)) {
        if (!HangUpSpeed(fd, settings)) {
            failed();
        }
        changed = true;
    } else if (settings.c_cflag & HUPCL) {
        if (!raised && tty_.ModemStatus(fd, wanted) != 0) {
            failed();
        }
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        if (tty_.SetAttributes(fd, settings) != 0) {
            failed();
        }
        changed = true;
    }
    if (raised || changed) {
        int now = 0;
        if (tty_.ModemStatus(fd, now) != 0) {
            failed();
        }
        // The line about to be switched is left to its switch, so that it moves once at most.
        const int kept = BothLines & ~(line == Line::RTS   ? TIOCM_RTS
                                       : line == Line::DTR ? TIOCM_DTR
                                                           : 0);
        const int drop = now & ~wanted & kept;
        const int raise = wanted & ~now & kept;
        if ((drop != 0 && tty_.ModemControl(fd, TIOCMBIC, drop) != 0) ||
            (raise != 0 && tty_.ModemControl(fd, TIOCMBIS, raise) != 0)) {
            failed();
        }
    }
    fd_ = fd;
    raised_ = raised;
}

// Stores B0 with no hang-up on close. A driver that cannot keep B0 stores another speed: the
// port then keeps its own, and only the hang-up on close is off. False with errno on failure.
bool DeviceLines::HangUpSpeed(int fd, termios& settings) {
    termios hangUp = settings;
    hangUp.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    cfsetospeed(&hangUp, B0);
    termios stored{};
    if (tty_.SetAttributes(fd, hangUp) != 0 || tty_.GetAttributes(fd, stored) != 0) {
        return false;
    }
    if (cfgetospeed(&stored) != B0) {
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        return tty_.SetAttributes(fd, settings) == 0;
    }
    return true;
}

void UnpluggedLines::Switch(Line, bool) {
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
