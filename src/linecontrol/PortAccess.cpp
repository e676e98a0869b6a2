/*
 * Keeps the one route for port accesses and gives the base class's leases and status read. Ports
 * hands out a route that refuses until UsePorts has set another. The leases here read the register
 * and write it back with only the mask's bits changed, through the virtual In and Out; the time
 * limit is ignored.
 */
#include "linecontrol/PortAccess.h"

#include "linecontrol/PortRefusal.h"
#include "linecontrol/SerialPorts.h"

namespace {

PortAccess& NotObtained() {
    static PortRefusal refusal{"Privileged instruction: the line broker has not been started"};
    return refusal;
}

PortAccess* current = nullptr;

} // namespace

PortAccess& Ports() {
    return current ? *current : NotObtained();
}

void UsePorts(PortAccess& route) {
    // Only the address is kept, so the route must outlive every later use of Ports.
    current = &route;
}

PortAccess::Lease PortAccess::TakeLease(std::uint16_t port, std::uint8_t mask,
                                        std::optional<std::chrono::milliseconds>) {
    const std::uint8_t value = In(port);
    if (value & mask) {
        return Lease::AlreadyOn;
    }
    Out(port, static_cast<std::uint8_t>(value | mask));
    return Lease::Taken;
}

bool PortAccess::EndLease(std::uint16_t port, std::uint8_t mask) {
    const std::uint8_t value = In(port);
    if ((value & mask) == 0) {
        return false;
    }
    Out(port, static_cast<std::uint8_t>(value & ~mask));
    return true;
}

std::optional<std::uint8_t> PortAccess::ModemStatus(std::uint16_t base) {
    return ReadModemStatus(*this, base);
}

std::optional<std::uint8_t> ReadModemStatus(PortAccess& ports, std::uint16_t base) {
    const auto at = [base](std::uint16_t offset) {
        return static_cast<std::uint16_t>(base + offset);
    };
    // With the divisor latch open, the driver is setting the port's speed.
    if ((ports.In(at(LineControlOffset)) & DivisorLatchAccess) != 0 ||
        (ports.In(at(InterruptEnableOffset)) & InterruptsEnabled) != 0) {
        return std::nullopt;
    }
    return ports.In(at(ModemStatusOffset));
}
