// Not a test: the time rs232tavrel-line's work takes for "COM1 rts on", from its arguments to
// the line switched, through the broker's own loop and policy in front of a simulated UART.
// What the process's start adds is timed by scripts/benchmark-startup.
//
//   CommandRun [COUNT]
#include "BrokerOnThread.h"
#include "SimulatedTty.h"
#include "SimulatedUart.h"
#include "command/CommandGrammar.h"
#include "command/LineCommand.h"
#include "routes/registers/BrokerPorts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

int main(int argc, char* argv[]) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10001;
    SimulatedUart uart;
    SimulatedTty tty;
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        // A run starts its broker and asks it whether it reaches the registers.
        BrokerOnThread broker(&uart);
        BrokerPorts registers{Descriptor(broker.windowEnd), 0, "broker"};
        std::istringstream in;
        std::ostringstream out, err;
        LineEnvironment environment{[] { return ListPorts({}); },
                                    registers,
                                    tty,
                                    nullptr,
                                    [](std::chrono::steady_clock::time_point) { return true; },
                                    [](int, int, auto) { return Woken::Interrupted; },
                                    [] { return std::chrono::steady_clock::now(); },
                                    [] { return std::chrono::system_clock::now(); },
                                    [&]() -> std::istream& { return in; },
                                    [&]() -> std::ostream& { return out; },
                                    [&]() -> std::ostream& { return err; }};
        const auto start = std::chrono::steady_clock::now();
        if (RunLineCommand(CommandGrammar::ReadLineArguments({"COM1", "rts", "on"}), environment) !=
            0) {
            std::cerr << err.str();
            return EXIT_FAILURE;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(micros.begin(), micros.begin() + count / 2, micros.end());
    std::printf("rs232tavrel-line COM1 rts on, its work on the simulated UART, median of %d: "
                "%.1f us\n",
                count, micros[count / 2]);
}
