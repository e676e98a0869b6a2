// The line broker: the only process of the program that ever holds a port right. The window
// starts it with its end of a socket pair on descriptor 0. It reads the port list from the
// kernel itself, taking nothing from the window; obtains the Line Control and Modem Control
// registers of those UARTs and no other port; drops every privilege, confines itself, and
// carries out the line operations the window asks for until the window's end closes. Its
// group says who may start it.
#include "broker/Confinement.h"
#include "broker/KernelPrivileges.h"
#include "broker/LeaseNames.h"
#include "broker/LineBroker.h"
#include "linecontrol/PortList.h"

#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Straight to the kernel: exit's handlers, and any runtime that wraps _exit, could make calls
// that the filter forbids.
[[noreturn]] void End(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

} // namespace

int main() {
    if (!HasRequestSocket()) {
        std::fprintf(stderr, "rs232tavrel-broker is started by RS232Tavrel, not by hand.\n");
        return 2;
    }
    ForgetInheritance();
    const std::vector<std::uint16_t> bases = SelectableBases(MachinePorts());
    try {
        KernelPrivileges kernel;
        BrokerRoute route = ObtainPortAccess(kernel, bases);
        const LeaseNames names;
        Confine();
        LineBroker broker(route.ports.get(), route.refusal, bases, &names);
        Serve(STDIN_FILENO, broker);
        // Nothing is left to clean up, and destructors could make calls the filter forbids.
        End(EXIT_SUCCESS);
    } catch (const std::exception&) {
        // The window then reads that the broker has ended.
        End(EXIT_FAILURE);
    }
}
