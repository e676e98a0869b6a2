#pragma once

#include "linecontrol/PortAccess.h"

// The kernel's /dev/port: one byte read or written at the file offset equal to the port.
// The descriptor, opened while the process still holds CAP_SYS_RAWIO, reaches every port of
// the machine, so only the line broker's policy may call this.
class DevPort final : public PortAccess {
  public:
    explicit DevPort(int fd) : fd_(fd) {}
    ~DevPort() override;
    DevPort(const DevPort&) = delete;
    DevPort& operator=(const DevPort&) = delete;

    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;

  private:
    int fd_;
};
