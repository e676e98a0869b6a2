/*
 * Turns a lack of port access into errors the user can act on: LockdownMode extracts the kernel's
 * mode, RefusalMessage words the reason, and PortRefusal throws it on each access.
 * RequireUartRegister raises the same error type for ports outside the UARTs.
 */
#include "PortRefusal.h"

#include "PrivilegedInstruction.h"
#include "SerialPorts.h"

#include <charconv>

std::string RefusalMessage(std::string_view lockdownMode) {
    if (!lockdownMode.empty()) {
        return "Privileged instruction: the kernel is locked down (" + std::string(lockdownMode) +
               "), which forbids raw I/O port access even to root. Turn off the kernel's "
               "lockdown (on most PCs it comes with Secure Boot) to use this program; see Port "
               "access in the README";
    }
    return "Privileged instruction: this program has no right to reach the serial ports' "
           "registers. Give it the CAP_SYS_RAWIO capability (sudo setcap cap_sys_rawio+ep "
           "RS232Tavrel) or start it as root; see Port access in the README";
}

std::string_view LockdownMode(std::string_view lockdownText) {
    const auto open = lockdownText.find('[');
    // Without a '[', open is npos and this search finds nothing either.
    const auto close = lockdownText.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return {};
    }
    // In "none [integrity] confidentiality" the brackets are at 5 and 15, so the 9 characters from
    // 6 are taken. The result points into the caller's text, which must outlive it.
    const auto mode = lockdownText.substr(open + 1, close - open - 1);
    return mode == "none" ? std::string_view{} : mode;
}

std::uint8_t PortRefusal::In(std::uint16_t) {
    throw PrivilegedInstruction(message_);
}

void PortRefusal::Out(std::uint16_t, std::uint8_t) {
    throw PrivilegedInstruction(message_);
}

std::string PortText(std::uint16_t port) {
    // Four digits hold the largest port, ffff; to_chars writes no terminator, so its end pointer
    // closes the string.
    char hex[4];
    const auto end = std::to_chars(hex, hex + sizeof hex, port, 16).ptr;
    return "0x" + std::string(hex, end);
}

void RequireUartRegister(std::uint16_t port) {
    if (!IsUartRegister(port)) {
        RefuseForeignPort(port);
    }
}

void RefuseForeignPort(std::uint16_t port) {
    throw PrivilegedInstruction("Privileged instruction: port " + PortText(port) +
                                " is not a register of the serial ports this program may reach");
}
