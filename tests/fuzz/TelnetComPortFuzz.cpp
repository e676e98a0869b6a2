// A libFuzzer target for the reader of what a serial server sends: any bytes, fed whole and cut
// at a point the input chooses, must give the same events, no more than one for each three
// bytes, with nothing read out of bounds. Built with clang, the reader instrumented too:
//
//   CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
//   cmake --build build-fuzz --target TelnetComPortFuzz
//   build-fuzz/TelnetComPortFuzz -max_total_time=60
#include "routes/network/TelnetComPort.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    TelnetComPort::Reader whole;
    std::vector<TelnetComPort::Event> once;
    whole.Feed(bytes, once);
    TelnetComPort::Reader cut;
    std::vector<TelnetComPort::Event> twice;
    const std::size_t at = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    cut.Feed(bytes.substr(0, at), twice);
    cut.Feed(bytes.substr(at), twice);
    if (once != twice || once.size() > bytes.size() / 3) {
        std::abort();
    }
    return 0;
}
