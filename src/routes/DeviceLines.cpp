#include "DeviceLines.h"

#include "Accounts.h"
#include "PrivilegedInstruction.h"
#include "Refusals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>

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

void DeviceLines::Open(Line line) {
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
    termios attributes{};
    if (tty_.GetAttributes(fd, attributes) != 0) {
        failed();
    }
    if (attributes.c_cflag & HUPCL) {
        attributes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        if (tty_.SetAttributes(fd, attributes) != 0) {
            failed();
        }
    }
    int raise = 0;
    int drop = 0;
    for (const auto& [name, bit] :
         {std::pair{Line::DTR, TIOCM_DTR}, std::pair{Line::RTS, TIOCM_RTS}}) {
        (restore_(name) ? raise : drop) |= bit;
    }
    if ((drop != 0 && tty_.ModemControl(fd, TIOCMBIC, drop) != 0) ||
        (raise != 0 && tty_.ModemControl(fd, TIOCMBIS, raise) != 0)) {
        failed();
    }
    fd_ = fd;
}

void UnpluggedLines::Switch(Line, bool) {
    throw std::runtime_error(DeviceGoneMessage(device_));
}

void DeviceLines::Fail(Line line, int error) {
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
        throw std::runtime_error(DeviceCannotMessage(device_, adapter_, line));
    default:
        break;
    }
    throw std::runtime_error(DeviceFailedMessage(device_, LineName(line), std::strerror(error)));
}
