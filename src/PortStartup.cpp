/*
 * Chooses the port route in falling order: granted ports, then /dev/port, then a refusal that
 * throws. One refused UART range is enough to abandon the port instructions, since X86Ports
 * accepts the registers of all four.
 */
#include "PortStartup.h"

#include "DevPort.h"
#include "PortRefusal.h"
#include "SerialPorts.h"
#include "X86Ports.h"

namespace {

bool GrantUartRegisters(PortPrivileges& kernel) {
    for (std::uint16_t base : ComPortBases) {
        if (!kernel.GrantPorts(base, UartRegisterCount)) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<PortAccess> ChooseRoute(PortPrivileges& kernel) {
    if (GrantUartRegisters(kernel)) {
        return std::make_unique<X86Ports>();
    }
    if (const int fd = kernel.OpenDevPort(); fd >= 0) {
        return std::make_unique<DevPort>(fd);
    }
    const std::string lockdown = kernel.LockdownText();
    return std::make_unique<PortRefusal>(RefusalMessage(LockdownMode(lockdown)));
}

} // namespace

std::unique_ptr<PortAccess> ObtainPortAccess(PortPrivileges& kernel) {
    auto route = ChooseRoute(kernel);
    // Both kernel routes need the privileges to be obtained, so the drop comes after; if it
    // throws, the route is destroyed on the way out.
    kernel.DropPrivileges();
    return route;
}
