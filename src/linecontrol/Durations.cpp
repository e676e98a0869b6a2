/*
 * Reads a decimal number and its unit into whole microseconds using integers alone, so no rounding
 * of floating point comes in.
 */
#include "linecontrol/Durations.h"

#include <charconv>

std::chrono::microseconds ParseDuration(const std::string& text) {
    const auto unit = text.find_first_not_of("0123456789.");
    const std::string number = text.substr(0, unit);
    const std::string name = unit == std::string::npos ? "" : text.substr(unit);
    // A missing or unknown unit gives 0, which is refused below.
    const long long perUnit = name == "us"   ? 1
                              : name == "ms" ? 1000
                              : name == "s"  ? 1000000
                              : name == "m"  ? 60000000
                                             : 0;
    const auto dot = number.find('.');
    const std::string whole = number.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
    long long units = 0;
    // Six digits at most on either side of the dot keep the products far inside a long long, even
    // in minutes.
    const bool digits =
        !whole.empty() && (dot == std::string::npos || !fraction.empty()) &&
        fraction.find('.') == std::string::npos && whole.size() <= 6 && fraction.size() <= 6 &&
        std::from_chars(whole.data(), whole.data() + whole.size(), units).ec == std::errc();
    if (perUnit == 0 || !digits) {
        throw DurationError("unknown duration \"" + text +
                            "\": give one like 100ms, 1.5s or 250us");
    }
    // "1.5s" starts at 1000000; scale drops to 100000 and the 5 adds 500000, making 1500000. Parts
    // below a microsecond vanish, so "0.5us" comes to 0 and is refused as out of range.
    long long micros = units * perUnit;
    long long scale = perUnit;
    for (char digit : fraction) {
        scale /= 10;
        micros += (digit - '0') * scale;
    }
    constexpr long long day = 86400LL * 1000000;
    if (micros <= 0 || micros > day) {
        throw DurationError("duration \"" + text +
                            "\" out of range: more than nothing, a day at most");
    }
    return std::chrono::microseconds(micros);
}
