#pragma once

#include "PortAccess.h"

// The kernel's /dev/port: one byte read or written at the file offset equal to the port.
// The descriptor is opened at start-up, while the process still holds CAP_SYS_RAWIO.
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
