#include "linecontrol/LineDevice.h"

#include "linecontrol/Messages.h"

#include <stdexcept>

std::unique_ptr<LineLease> LineDevice::HoldOn(Line, const std::optional<HoldLimit>&) {
    throw std::runtime_error(HoldUnsupportedMessage(Port()));
}
