// The emulated PC's side of the tests: drives and reads the UARTs' registers for real, on both
// of the program's routes. It refuses to run anywhere but in that PC.
//
//   GuestPorts linecontrol     every row of the register table, at all bases, on both routes
//   GuestPorts peek PORT...    prints each port's value
//   GuestPorts poke PORT VALUE writes VALUE to the port, as a test's own set-up
//   GuestPorts mark BYTE       writes BYTE to the debug console, a marker in QEMU's trace
//   GuestPorts usbmark DEVICE BYTE  asks the USB device at DEVICE (/dev/bus/usb/BBB/DDD) for its
//                              status with BYTE as wValue, a marker in usbmon's record that no
//                              driver or function sees: the host controller answers it
//   GuestPorts refusal BROKER  starts the broker and prints why it refuses a line operation
//   GuestPorts close WINDOW    asks an X window to close, as a window manager would
//   GuestPorts grant           the broker's grant: each listed UART's IER, LCR, MCR and
//                              MSR, and no other register
//   GuestPorts news DEVICE     what DEVICE's driver gives to watch its inputs with
//   GuestPorts clicks DEVICE COUNT  times the driver route's first click on DEVICE, then the
//                              median of COUNT more, RTS on and off in turn
//   GuestPorts netclicks ADDRESS DEVICE COUNT  times a switch on the network port at ADDRESS,
//                              its connection kept, against one on DEVICE, and the round trip
//                              of one request on a connection of its own
//   GuestPorts loop DEVICE     puts the open UART of DEVICE in loopback through its driver, which
//                              keeps it so while the port stays open (a test's own set-up)
//   GuestPorts pings WINDOW MS asks an X window's loop every 10 ms for MS whether it answers, as
//                              a window manager's _NET_WM_PING does: prints the longest wait for
//                              an answer, in ms
#include "broker/DevPort.h"
#include "broker/KernelPrivileges.h"
#include "broker/PortStartup.h"
#include "broker/X86Ports.h"
#include "linecontrol/PortList.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "linecontrol/RS232_Tavrel.h"
#include "linecontrol/SerialPorts.h"
#include "routes/driver/DeviceLines.h"
#include "routes/keeper/SocketKeeper.h"
#include "routes/network/KeptNetworkLines.h"
#include "routes/registers/BrokerLaunch.h"

#include <X11/Xlib.h>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <linux/serial.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

using namespace RS232_Tavrel;

namespace {

constexpr std::uint16_t Lcr = 3, Mcr = 4, Msr = 6;

bool InTheEmulatedPc() {
    std::ifstream file("/proc/cmdline");
    const std::string cmdline{std::istreambuf_iterator<char>(file), {}};
    return cmdline.find("rs232tavrel.guest") != std::string::npos;
}

int failures = 0;

void Check(bool ok, const char* route, std::uint16_t base, const char* what) {
    std::printf("%s %-8s %#x %s\n", ok ? "ok  " : "FAIL", route, base, what);
    failures += !ok;
}

// Each operation against the real 16550 model: the bit follows, the other seven bits stay, and
// in loopback the modem status shows RTS as CTS and DTR as DSR.
void LineControl(const char* route) {
    for (std::uint16_t base : ComPortBases) {
        ComBase = base;
        WritePort(base + Lcr, 0x03);
        WritePort(base + Mcr, 0x18); // loopback, OUT2 as the firmware leaves it

        SetTxD(LineState::On);
        Check(ReadPort(base + Lcr) == 0x43, route, base, "TxD on: LCR 0x43");
        SetTxD(LineState::Off);
        Check(ReadPort(base + Lcr) == 0x03, route, base, "TxD off: LCR 0x03");

        SetRTS(LineState::On);
        Check(ReadPort(base + Mcr) == 0x1A, route, base, "RTS on: MCR 0x1a");
        Check((ReadPort(base + Msr) & 0x30) == 0x10, route, base, "RTS on: CTS on, DSR off");
        SetDTR(LineState::On);
        Check(ReadPort(base + Mcr) == 0x1B, route, base, "DTR on: MCR 0x1b");
        Check((ReadPort(base + Msr) & 0x30) == 0x30, route, base, "DTR on: CTS on, DSR on");
        SetRTS(LineState::Off);
        Check(ReadPort(base + Mcr) == 0x19, route, base, "RTS off: MCR 0x19");
        Check((ReadPort(base + Msr) & 0x30) == 0x20, route, base, "RTS off: CTS off, DSR on");
        SetDTR(LineState::Off);
        Check(ReadPort(base + Mcr) == 0x18, route, base, "DTR off: MCR 0x18");
        Check((ReadPort(base + Msr) & 0x30) == 0x00, route, base, "DTR off: CTS off, DSR off");

        WritePort(base + Mcr, 0x08);
    }
}

int CloseWindow(const char* window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return EXIT_FAILURE;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(window, nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return EXIT_SUCCESS;
}

// A window's loop answers a ping as it turns: the longest wait for an answer, in ms, over the
// time given, one ping still unanswered at the end counting as long as it has waited.
int Pings(const char* window, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return EXIT_FAILURE;
    }
    const Window target = std::strtoul(window, nullptr, 0);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // The answer is sent to the root window, to those that follow its structure.
    XSelectInput(display, root, StructureNotifyMask);
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(milliseconds);
    std::map<long, Clock::time_point> waiting;
    Clock::duration longest{};
    long serial = 0;
    auto next = start;
    while (Clock::now() < end) {
        if (Clock::now() >= next) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = target;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = ++serial;
            event.xclient.data.l[2] = static_cast<long>(target);
            XSendEvent(display, target, False, NoEventMask, &event);
            XFlush(display);
            waiting[serial] = Clock::now();
            next += std::chrono::milliseconds(10);
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.data.l[0] == static_cast<long>(ping)) {
                if (const auto sent = waiting.find(event.xclient.data.l[1]);
                    sent != waiting.end()) {
                    longest = std::max(longest, Clock::now() - sent->second);
                    waiting.erase(sent);
                }
            }
        }
        usleep(1000);
    }
    for (const auto& [number, sent] : waiting) {
        longest = std::max(longest, Clock::now() - sent);
    }
    XCloseDisplay(display);
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    return EXIT_SUCCESS;
}

sigjmp_buf faulted;

// Whether reading the port faults, as it does on a port the process was not granted.
bool Faults(std::uint16_t port) {
    struct sigaction catcher {};
    catcher.sa_handler = [](int) { siglongjmp(faulted, 1); };
    sigaction(SIGSEGV, &catcher, nullptr);
    if (sigsetjmp(faulted, 1) != 0) {
        return true;
    }
    (void)inb(port);
    return false;
}

// Obtains what the broker obtains at its start, then tries each register of each UART.
int Grant() {
    KernelPrivileges kernel;
    const std::vector<std::uint16_t> bases = SelectableBases(MachinePorts());
    const BrokerRoute route = ObtainPortAccess(kernel, bases);
    if (!route.ports) {
        std::printf("FAIL the broker's start obtained no route\n");
        return EXIT_FAILURE;
    }
    for (std::uint16_t base : bases) {
        for (std::uint16_t offset = 0; offset < UartRegisterCount; ++offset) {
            const bool granted = offset == InterruptEnableOffset || offset == LineControlOffset ||
                                 offset == ModemControlOffset || offset == ModemStatusOffset;
            Check(Faults(base + offset) != granted, "grant", base,
                  (std::string("register +") + std::to_string(offset) +
                   (granted ? " reachable" : " faults"))
                      .c_str());
        }
    }
    std::printf("%d failed\n", failures);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

double MicrosecondsOf(LineDevice& device, bool on) {
    const auto start = std::chrono::steady_clock::now();
    device.Switch(LineDevice::Line::RTS, on);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// What the driver of DEVICE gives to watch its inputs with: its counts of changes, and a wait
// for the next change, cut short after a second. Opened beside a holder, it moves no line.
int DriverNews(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return EXIT_FAILURE;
    }
    serial_icounter_struct counts{};
    std::printf("TIOCGICOUNT: %s\n",
                ioctl(fd, TIOCGICOUNT, &counts) == 0 ? "counts" : std::strerror(errno));
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, nullptr);
    alarm(1);
    const int waited = ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
    const int error = errno;
    alarm(0);
    std::printf("TIOCMIWAIT: %s\n", waited == 0      ? "a change"
                                    : error == EINTR ? "waits"
                                                     : std::strerror(error));
    close(fd);
    return EXIT_SUCCESS;
}

// The first switch, then the median of count more, RTS on and off in turn.
struct Switches {
    double first;
    double median;
};
Switches TimeSwitches(LineDevice& device, int count) {
    const double first = MicrosecondsOf(device, true);
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        micros.push_back(MicrosecondsOf(device, i % 2 == 1));
    }
    std::nth_element(micros.begin(), micros.begin() + count / 2, micros.end());
    return {first, micros[count / 2]};
}

int DriverClicks(const char* path, int count) {
    DeviceLines device(path, [](LineDevice::Line) { return false; });
    try {
        const Switches times = TimeSwitches(device, count);
        std::printf("%s: the first click %.0f us, then the median of %d clicks %.0f us\n", path,
                    times.first, count, times.median);
    } catch (const std::exception& error) {
        std::printf("%s: %s\n", path, error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

// One switch on a network port whose connection the keeper holds, against one on DEVICE, a
// local port held open; and one on the network port through a connection of this process's own,
// with no keeper between: the round trip of a SET-CONTROL and its answer.
int NetworkClicks(const char* address, const char* path, int count) {
    try {
        const std::optional<NetworkAddress> at = ParseNetworkAddress(address);
        SocketKeeper keeper(KeeperPath(), [](const std::string& sentence) {
            std::printf("%s\n", sentence.c_str());
        });
        KeptNetworkLines kept(*at, &keeper);
        const double network = TimeSwitches(kept, count).median;
        keeper.Ask(KeeperProtocol::Release{at->Text()});
        NetworkLines own(*at);
        const double roundTrip = TimeSwitches(own, count).median;
        DeviceLines device(path, [](LineDevice::Line) { return false; });
        const double local = TimeSwitches(device, count).median;
        std::printf("one switch, the median of %d: on %s through the keeper %.0f us, on %s held "
                    "open %.1f us, ratio %.0f; the round trip of one SET-CONTROL on the loopback "
                    "address, with no keeper between, %.0f us\n",
                    count, address, network, path, local, network / local, roundTrip);
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!InTheEmulatedPc()) {
        std::fprintf(stderr, "GuestPorts runs only in the tests' emulated PC.\n");
        return 2;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "linecontrol") {
        KernelPrivileges kernel;
        X86Ports instructions;
        for (std::uint16_t base : ComPortBases) {
            if (!kernel.GrantPorts(base, UartRegisterCount)) {
                std::perror("ioperm");
                return EXIT_FAILURE;
            }
        }
        UsePorts(instructions);
        LineControl("x86");
        DevPort devPort{kernel.OpenDevPort()};
        UsePorts(devPort);
        LineControl("devport");
        std::printf("%d failed\n", failures);
        return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (command == "peek") {
        for (int i = 2; i < argc; ++i) {
            const auto port = static_cast<std::uint16_t>(std::strtoul(argv[i], nullptr, 0));
            if (ioperm(port, 1, 1) != 0) {
                return EXIT_FAILURE;
            }
            std::printf("%02x\n", inb(port));
        }
        return EXIT_SUCCESS;
    }
    if (command == "poke" && argc == 4) {
        const auto port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
        if (ioperm(port, 1, 1) != 0) {
            return EXIT_FAILURE;
        }
        outb(static_cast<unsigned char>(std::strtoul(argv[3], nullptr, 0)), port);
        return EXIT_SUCCESS;
    }
    if (command == "mark" && argc == 3 && ioperm(0xE9, 1, 1) == 0) {
        outb(std::strtoul(argv[2], nullptr, 0), 0xE9);
        return EXIT_SUCCESS;
    }
    if (command == "usbmark" && argc == 4) {
        const int device = open(argv[2], O_RDWR | O_CLOEXEC);
        unsigned char status[2];
        usbdevfs_ctrltransfer getStatus{
            USB_DIR_IN, 0,     std::uint16_t(std::strtoul(argv[3], nullptr, 0)), 0, sizeof status,
            1000,       status};
        return device >= 0 && ioctl(device, USBDEVFS_CONTROL, &getStatus) >= 0 ? EXIT_SUCCESS
                                                                               : EXIT_FAILURE;
    }
    if (command == "refusal" && argc == 3) {
        try {
            StartBroker(argv[2])->In(0x3FC);
        } catch (const PrivilegedInstruction& error) {
            std::printf("%s\n", error.what());
            return EXIT_SUCCESS;
        }
        return EXIT_FAILURE;
    }
    if (command == "close" && argc == 3) {
        return CloseWindow(argv[2]);
    }
    if (command == "grant") {
        return Grant();
    }
    if (command == "news" && argc == 3) {
        return DriverNews(argv[2]);
    }
    if (command == "clicks" && argc == 4) {
        return DriverClicks(argv[2], std::atoi(argv[3]));
    }
    if (command == "netclicks" && argc == 5) {
        return NetworkClicks(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (command == "pings" && argc == 4) {
        return Pings(argv[2], std::atoi(argv[3]));
    }
    if (command == "loop" && argc == 3) {
        const int device = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // TIOCM_LOOP, which only the kernel's own headers name.
        const int loop = 0x8000;
        return device >= 0 && ioctl(device, TIOCMBIS, &loop) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    std::fprintf(stderr,
                 "usage: GuestPorts linecontrol | peek PORT... | poke PORT VALUE | mark BYTE | "
                 "usbmark DEVICE BYTE | "
                 "refusal BROKER | close WINDOW | grant | news DEVICE | clicks DEVICE COUNT | "
                 "loop DEVICE | netclicks ADDRESS DEVICE COUNT | pings WINDOW MS\n");
    return 2;
}
