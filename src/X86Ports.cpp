#include "X86Ports.h"

#include "PortRefusal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#else
// Without port instructions ioperm never succeeds, so start-up never picks this route.
[[noreturn]] static std::uint8_t inb(std::uint16_t port) {
    RefuseForeignPort(port);
}
[[noreturn]] static void outb(std::uint8_t, std::uint16_t port) {
    RefuseForeignPort(port);
}
#endif

// ioperm opened only the UARTs' registers; an instruction on any other port would kill the
// process, so it is refused before it runs.
std::uint8_t X86Ports::In(std::uint16_t port) {
    RequireUartRegister(port);
    return inb(port);
}

void X86Ports::Out(std::uint16_t port, std::uint8_t value) {
    RequireUartRegister(port);
    outb(value, port);
}
