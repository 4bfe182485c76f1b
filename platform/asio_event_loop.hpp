#pragma once
// The real platform: sockets, pump and event loop over one asio::io_context.
// Everything runs on the thread that calls Run/RunFor/Pump.

#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "platform/services.hpp"
#include "platform/time_zone.hpp"

namespace tavlo::platform {

class AsioEventLoop final : public Services {
 public:
  AsioEventLoop();  // the machine's zone
  explicit AsioEventLoop(std::unique_ptr<TimeZone> zone);
  ~AsioEventLoop() override;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  std::unique_ptr<Socket> CreateSocket() override;
  // Runs every handler that is ready now, then returns.
  void Pump() override;
  const TimeZone& Zone() const override { return *zone_; }
  void SetZone(std::unique_ptr<TimeZone> zone) { zone_ = std::move(zone); }

  // Runs until Stop() is called.
  void Run();
  // Runs for at most `duration`, or until Stop(); returns false once stopped.
  bool RunFor(std::chrono::milliseconds duration);
  // Makes Run/RunFor return; a later Run starts again.
  void Stop();

  // For hosts that add their own timers, signals or sockets to the loop.
  asio::io_context& Context() { return io_; }

 private:
  asio::io_context io_;
  std::unique_ptr<TimeZone> zone_;
  struct Guard;
  std::unique_ptr<Guard> guard_;  // keeps Run() alive while nothing is pending
  bool stopped_ = false;
};

}  // namespace tavlo::platform
