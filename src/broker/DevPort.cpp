/*
 * Turns each port access into a one-byte transfer at the port's own offset, so no seek position is
 * kept between calls, and throws a system_error when the transfer does not happen.
 */
#include "broker/DevPort.h"

#include "linecontrol/Messages.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(ssize_t result, const char* what, std::uint16_t port) {
    // A result of 0 sets no errno, so EIO stands in for a stale one.
    throw std::system_error(result < 0 ? errno : EIO, std::generic_category(),
                            std::string(what) + " port " + PortText(port) +
                                " through /dev/port failed");
}

} // namespace

DevPort::~DevPort() {
    close(fd_);
}

std::uint8_t DevPort::In(std::uint16_t port) {
    std::uint8_t value;
    if (const ssize_t n = pread(fd_, &value, 1, port); n != 1) {
        Fail(n, "Reading", port);
    }
    return value;
}

void DevPort::Out(std::uint16_t port, std::uint8_t value) {
    if (const ssize_t n = pwrite(fd_, &value, 1, port); n != 1) {
        Fail(n, "Writing", port);
    }
}
