#include "broker/PortStartup.h"

#include "broker/DevPort.h"
#include "broker/X86Ports.h"
#include "linecontrol/SerialPorts.h"

using namespace BrokerProtocol;

namespace {

static_assert(ModemControlOffset == LineControlOffset + 1, "one ioperm range spans both");

// The switched registers, and the two that reading the inputs needs: IER, to see whether the
// kernel's driver has the port open, and MSR. Never the data, IIR or LSR, whose reads change
// the UART's state.
bool GrantSwitchedRegisters(PortPrivileges& kernel, std::span<const std::uint16_t> bases) {
    for (std::uint16_t base : bases) {
        if (!kernel.GrantPorts(base + InterruptEnableOffset, 1) ||
            !kernel.GrantPorts(base + LineControlOffset, 2) ||
            !kernel.GrantPorts(base + ModemStatusOffset, 1)) {
            return false;
        }
    }
    return true;
}

BrokerRoute ChooseRoute(PortPrivileges& kernel, std::span<const std::uint16_t> bases) {
    if (GrantSwitchedRegisters(kernel, bases)) {
        return {std::make_unique<X86Ports>()};
    }
    if (const int fd = kernel.OpenDevPort(); fd >= 0) {
        return {std::make_unique<DevPort>(fd)};
    }
    return {nullptr, LockdownRefusal(kernel.LockdownText())};
}

} // namespace

BrokerRoute ObtainPortAccess(PortPrivileges& kernel, std::span<const std::uint16_t> bases) {
    BrokerRoute route = ChooseRoute(kernel, bases);
    kernel.DropPrivileges();
    return route;
}

Status LockdownRefusal(std::string_view lockdownText) {
    const auto open = lockdownText.find('[');
    const auto close = lockdownText.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return NoRight;
    }
    const auto mode = lockdownText.substr(open + 1, close - open - 1);
    if (mode == "integrity") {
        return LockedDownIntegrity;
    }
    if (mode == "confidentiality") {
        return LockedDownConfidentiality;
    }
    return NoRight;
}
