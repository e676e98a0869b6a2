#pragma once

#include "PortStartup.h"

// The real kernel calls behind the broker's start.
class KernelPrivileges final : public PortPrivileges {
  public:
    bool GrantPorts(std::uint16_t first, std::uint16_t count) override;
    int OpenDevPort() override;
    std::string LockdownText() override;
    void DropPrivileges() override;
};
