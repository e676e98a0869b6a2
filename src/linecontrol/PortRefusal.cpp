/*
 * Refuses port reads and writes alike by throwing with the stored message.
 */
#include "linecontrol/PortRefusal.h"

#include "linecontrol/PrivilegedInstruction.h"

std::uint8_t PortRefusal::In(std::uint16_t) {
    throw PrivilegedInstruction(message_);
}

void PortRefusal::Out(std::uint16_t, std::uint8_t) {
    throw PrivilegedInstruction(message_);
}
