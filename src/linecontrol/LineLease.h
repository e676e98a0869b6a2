#pragma once

#include <chrono>
#include <string>

// The most a lease lasts, and how the user wrote it, for the sentence that says it passed.
struct HoldLimit {
    std::chrono::microseconds most;
    std::string text;
};

// How long past its length a pulse's lease lasts in its owner: the holder's own end comes first
// but where it hangs or is stopped.
inline constexpr std::chrono::milliseconds PulseGrace{100};
// A pulse's lease: its length and the grace, a day at most, as a duration is written.
HoldLimit PulseLimit(std::chrono::microseconds length);

// A line held on: on for as long as this lives and its holder's process with it, and no longer
// than its limit. Should the process die, hang or be stopped, whoever holds the port for it
// switches the line off by its own clock: the line broker, its child, as its socket closes or the
// limit passes; the port keeper, as the lease's connection closes or the limit passes.
class LineLease {
  public:
    virtual ~LineLease() = default;
    // Switches the line off now, and raises what went wrong: true. False where the lease had
    // ended before, at its limit or as another run switched the line, and nothing was switched.
    // Letting the lease go without this switches it off too, saying nothing.
    virtual bool End() = 0;
    // Readable or hung up once whoever holds the lease for this process has ended it, at its
    // limit or as another run switched the line, or has gone, as a keeper that ended; -1 where
    // none can tell.
    virtual int Descriptor() const { return -1; }
    // Once Descriptor has turned readable: what the user is told of it; where the holder has
    // gone, the line switched off here where this process can.
    virtual std::string Lost() { return {}; }
};
