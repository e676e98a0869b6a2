// Not a test: the time one access takes from the window to the real line broker and back, as
// a click makes two of them (its read and its write). The broker runs without a port right
// here, so it answers each with its refusal after the same policy check and route choice.
//
//   ClickRoundTrip BROKER [COUNT]
#include "linecontrol/PrivilegedInstruction.h"
#include "routes/registers/BrokerLaunch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ClickRoundTrip BROKER [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 10001;
    const auto route = StartBroker(argv[1]);
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            route->In(0x3FC);
        } catch (const PrivilegedInstruction&) {
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(micros.begin(), micros.begin() + count / 2, micros.end());
    std::printf("one access through the broker, median of %d: %.1f us\n", count, micros[count / 2]);
}
