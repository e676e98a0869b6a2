/*
 * Turns one modem status byte into four booleans, testing one bit for each.
 */
#include "linecontrol/InputLines.h"

#include "linecontrol/SerialPorts.h"

InputLines InputLines::OfModemStatus(std::uint8_t status) {
    return {(status & ClearToSend) != 0, (status & DataSetReady) != 0,
            (status & CarrierDetect) != 0, (status & RingIndicator) != 0};
}
