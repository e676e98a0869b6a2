/*
 * Hands a line to syslog as an argument to "%s", so that a percent sign in it is not read as a
 * format.
 */
#include "keeper/KeeperLog.h"

#include <syslog.h>

void KeeperLog(int priority, const std::string& line) {
    syslog(priority, "%s", line.c_str());
}
