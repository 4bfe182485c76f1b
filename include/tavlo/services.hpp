#pragma once
/// \file
/// What a component needs from its host environment: sockets, timers, a
/// message pump and the time zone. The Asio event loop and the test double
/// implement it.

#include <chrono>
#include <functional>
#include <memory>

#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"

namespace tavlo::platform {

/// A one-shot timer on the event loop. Its handler runs from the loop (never
/// inside Start), at the earliest `delay` after Start; destroying the timer or
/// calling Cancel means it does not run.
class Timer {
 public:
  virtual ~Timer() = default;
  /// Replaces a wait that has not fired yet.
  virtual void Start(std::chrono::steady_clock::duration delay, std::function<void()> handler) = 0;
  /// Drops the wait, if any; the handler does not run.
  virtual void Cancel() noexcept = 0;
  /// Whether a wait is under way.
  virtual bool Pending() const = 0;
};

/// What a component needs from its host environment: sockets, timers, a
/// message pump and the time zone (AsioEventLoop implements it).
class Services {
 public:
  virtual ~Services() = default;
  /// A new, closed socket.
  virtual std::unique_ptr<Socket> CreateSocket() = 0;
  /// A new, closed socket for the connection to an IRC server, which services
  /// with a proxy (AsioEventLoop::SetProxy) send through it; DCC connections
  /// take CreateSocket. Unless overridden, the same as CreateSocket: services
  /// that wrap others must forward this to the inner services'
  /// CreateServerSocket, or their server connections bypass the proxy.
  virtual std::unique_ptr<Socket> CreateServerSocket() { return CreateSocket(); }
  /// Services that cannot wait (a replay of captured traffic) have no timers
  /// and return nullptr; what needs one then refuses to start.
  virtual std::unique_ptr<Timer> CreateTimer() { return nullptr; }
  /// The clock the timers count on.
  virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }
  /// Runs every handler that is ready now, then returns. May be called from
  /// inside a notification (nested).
  virtual void Pump() = 0;
  /// The zone of times in events (FormatUnixTime).
  virtual const TimeZone& Zone() const = 0;
};

}  // namespace tavlo::platform
