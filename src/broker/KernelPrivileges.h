#pragma once

#include "broker/PortStartup.h"

// Opens the file through which every port is read and written, such as /dev/port: for writing
// as well as reading, or no switch would ever be written. -1 with errno on failure.
int OpenPortFile(const char* path);

// The real kernel calls behind the broker's start.
class KernelPrivileges final : public PortPrivileges {
  public:
    bool GrantPorts(std::uint16_t first, std::uint16_t count) override;
    int OpenDevPort() override;
    std::string LockdownText() override;
    void DropPrivileges() override;
};
