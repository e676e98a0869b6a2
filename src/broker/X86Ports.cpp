/*
 * Runs the port instructions without a check of its own: LineBroker limits the ports, and ioperm
 * must have opened them, or the instruction faults and the process dies. On other processors both
 * methods throw.
 */
#include "broker/X86Ports.h"

#include "linecontrol/PrivilegedInstruction.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

std::uint8_t X86Ports::In(std::uint16_t port) {
    return inb(port);
}

void X86Ports::Out(std::uint16_t port, std::uint8_t value) {
    // outb takes the value first, the reverse of Out.
    outb(value, port);
}
#else
// Without port instructions ioperm never succeeds, so start-up never picks this route.
std::uint8_t X86Ports::In(std::uint16_t) {
    throw PrivilegedInstruction("Privileged instruction: this processor has no I/O ports");
}

void X86Ports::Out(std::uint16_t, std::uint8_t) {
    throw PrivilegedInstruction("Privileged instruction: this processor has no I/O ports");
}
#endif
