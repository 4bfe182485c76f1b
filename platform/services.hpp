#pragma once
// What a component needs from its host environment: sockets, a message pump
// and the time zone. The Asio event loop and the test double implement it.

#include <memory>

#include "platform/socket.hpp"
#include "platform/time_zone.hpp"

namespace tavlo::platform {

class Services {
 public:
  virtual ~Services() = default;
  virtual std::unique_ptr<Socket> CreateSocket() = 0;
  // Runs every handler that is ready now, then returns. May be called from
  // inside a notification (nested).
  virtual void Pump() = 0;
  virtual const TimeZone& Zone() const = 0;
};

}  // namespace tavlo::platform
