// A driver's version and revision (major and minor number): what the system knows of a card's
// kernel driver, what a display knows of the drivers behind its board, and what the report
// shows of both.
#pragma once

#include <cstdint>

namespace keelson::platform {

struct DriverVersion {
  uint32_t version = 0;
  uint32_t revision = 0;
};

}  // namespace keelson::platform
