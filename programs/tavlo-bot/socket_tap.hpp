#pragma once
// Services that hand out sockets which tell the bot what was handed to them
// and when all of it has been written, so its log says "sent" only for what
// really went to the socket, at the time it did, and its exit can wait for it.

#include <memory>
#include <string_view>

#include "tavlo/services.hpp"

namespace tavlo::bot {

class SocketTapEvents {
 public:
  virtual ~SocketTapEvents() = default;
  // `data` was accepted by `socket` (SendData returned).
  virtual void Handed(const platform::Socket& socket, std::string_view data) = 0;
  // Everything handed to `socket` has been written to the connection.
  virtual void Drained(const platform::Socket& socket) = 0;
};

class TappedServices final : public platform::Services {
 public:
  TappedServices(platform::Services& inner, SocketTapEvents& tap) : inner_(inner), tap_(tap) {}

  std::unique_ptr<platform::Socket> CreateSocket() override;
  // The inner services' server socket, so it keeps the loop's proxy.
  std::unique_ptr<platform::Socket> CreateServerSocket() override;
  std::unique_ptr<platform::Timer> CreateTimer() override { return inner_.CreateTimer(); }
  std::chrono::steady_clock::time_point Now() const override { return inner_.Now(); }
  void Pump() override { inner_.Pump(); }
  const platform::TimeZone& Zone() const override { return inner_.Zone(); }

 private:
  platform::Services& inner_;
  SocketTapEvents& tap_;
};

}  // namespace tavlo::bot
