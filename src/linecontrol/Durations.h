#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

// What cannot be read as a duration: the words say what was wrong, and how one is written.
class DurationError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The one way a duration is written, wherever one is given (the command's steps, waits and
// limits, and every setting): "100ms", "1.5s", "250us", "3m", more than nothing and a day at
// most; nothing else, neither spaces nor exponents nor signs.
std::chrono::microseconds ParseDuration(const std::string& text);
