// The stick's serial device as the link's port.
#pragma once

#include <memory>
#include <string>

#include "port.h"
#include "transport.h"

namespace antserial {

// Opens the device as openStick does; null, with error telling why, when it cannot.
std::unique_ptr<StickPort> openTtyPort(const StickDevice& stick, unsigned baudRate, std::string& error);

}  // namespace antserial
