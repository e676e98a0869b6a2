/*
 * Hands out the process-wide port route, or a throwing refusal until UsePorts stores one, which it
 * does not own.
 */
#include "PortAccess.h"

#include "PortRefusal.h"

namespace {

PortAccess& NotObtained() {
    static PortRefusal refusal{RefusalMessage()};
    return refusal;
}

PortAccess* current = nullptr;

} // namespace

PortAccess& Ports() {
    return current ? *current : NotObtained();
}

void UsePorts(PortAccess& route) {
    current = &route;
}
