#pragma once

#include "linecontrol/Descriptor.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A command that a held line waits for, run with none of this run's descriptors, which are all
// close-on-exec, and with the signals this run takes for itself back to their defaults: so it
// can neither keep the lease alive nor switch the line.
class ChildProcess {
  public:
    // Raises, saying why, where it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& command);
    // One still running is asked to end, and waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Turns readable once it has ended.
    int Descriptor() const { return ended_.Get(); }
    // Its exit status, as a shell gives it: 128 and the signal's number where one ended it.
    int Wait();
    // Asks it to end (SIGTERM).
    void Stop();

  private:
    pid_t pid_ = -1;
    ::Descriptor ended_;
    bool waited_ = false;
};
