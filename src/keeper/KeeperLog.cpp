/*
 * Hands each line to the function last set, kept in a function-local static that is built at its
 * first use, or to syslog while none is set.
 */
#include "keeper/KeeperLog.h"

#include <syslog.h>
#include <utility>

namespace {

std::function<void(int, const std::string&)>& Sink() {
    static std::function<void(int, const std::string&)> sink;
    return sink;
}

} // namespace

void KeeperLog(int priority, const std::string& line) {
    if (Sink()) {
        Sink()(priority, line);
        return;
    }
    syslog(priority, "%s", line.c_str());
}

void KeeperLogTo(std::function<void(int priority, const std::string& line)> sink) {
    Sink() = std::move(sink);
}
