#include "PortAccess.h"

#include "PortRefusal.h"

namespace {

PortAccess& NotObtained() {
    static PortRefusal refusal{"Privileged instruction: the line broker has not been started"};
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
