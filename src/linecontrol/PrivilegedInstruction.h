#pragma once

#include <stdexcept>

// Raised instead of executing a port instruction the process has no right to: on x86 such an
// instruction would kill the process, so no route ever tries one.
class PrivilegedInstruction : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
