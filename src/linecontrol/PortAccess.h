#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// One byte in from, or out to, a 16-bit I/O port: the only way the program reaches a UART's
// registers.
class PortAccess {
  public:
    virtual ~PortAccess() = default;
    virtual std::uint8_t In(std::uint16_t port) = 0;
    virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
    // Switches the line at mask of port on, where it is off, as a lease: where a broker carries
    // it, the broker switches it off once this process has gone, or once most has passed.
    // Nothing is written where it is on already, or another run holds a lease of it.
    enum class Lease { Taken, AlreadyOn, HeldElsewhere };
    virtual Lease TakeLease(std::uint16_t port, std::uint8_t mask,
                            std::optional<std::chrono::milliseconds> most);
    // Switches off what TakeLease switched on, unless the lease has ended meanwhile, by its limit
    // or as the line was switched off since: false then, and nothing written.
    virtual bool EndLease(std::uint16_t port, std::uint8_t mask);

    // Whether accesses can reach the registers at all, so that a port can be switched another
    // way before any access where they cannot. A route that has to ask first answers nothing
    // until its answer has come, unless told to wait for it.
    virtual std::optional<bool> Reachable(bool wait) {
        (void)wait;
        return true;
    }
    // A descriptor that turns readable once Reachable can answer without waiting, or -1.
    virtual int ReachableNotice() { return -1; }

    // The Modem Status Register of the UART at base, or nothing while the kernel's driver has
    // the port open (ReadModemStatus).
    virtual std::optional<std::uint8_t> ModemStatus(std::uint16_t base);
};

// One read of the Modem Status Register, unless the kernel's driver has the port open: the read
// clears the register's change bits, which that driver's interrupt handling relies on. Whether
// it has is read first, from registers that reading leaves as they are: LCR, to see that IER
// can be read, and IER, whose interrupts that driver enables at its open and disables at its
// close. The firmware's OUT2 says nothing of it.
std::optional<std::uint8_t> ReadModemStatus(PortAccess& ports, std::uint16_t base);

// The route every port access takes. Until one is chosen, every access is refused.
PortAccess& Ports();
void UsePorts(PortAccess& route);
