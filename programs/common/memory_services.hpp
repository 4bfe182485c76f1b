#pragma once
// Sockets without a network, for programs that play a recorded server to a
// component: the program hands bytes in as arrivals, and every line the
// component sends is reported back as it completes. There is no event loop:
// notifications are raised inside the calls that cause them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"

namespace tavlo::programs {

class MemorySocket final : public platform::Socket {
 public:
  // Called with each sent line, without its CR LF, once its CR LF is sent.
  using SentLineHandler = std::function<void(std::string_view line)>;

  // --- the program's side ---
  void SetState(std::int16_t state) { state_ = state; }
  // Queues the bytes and raises DataArrival for them, in any state: a replay
  // shows what the component makes of every byte it is given.
  void Deliver(std::string_view bytes);
  // The server ends the connection: state Closing, then the Close notification.
  void PeerClose();
  void OnSentLine(SentLineHandler handler) { onSentLine_ = std::move(handler); }
  // Sent bytes after the last CR LF.
  const std::string& UnfinishedSent() const { return unfinished_; }

  // --- platform::Socket ---
  void SetEvents(platform::SocketEvents* events) override { events_ = events; }
  void Close() noexcept override;
  std::int16_t State() const override { return state_; }
  void SetRemoteHost(std::string host) override { remoteHost_ = std::move(host); }
  std::string RemoteHost() const override { return remoteHost_; }
  void SetRemotePort(std::int32_t port) override;
  std::int32_t RemotePort() const override { return remotePort_; }
  void SetLocalPort(std::int32_t port) override;
  std::int32_t LocalPort() const override { return localPort_; }
  std::string LocalIP() const override { return "127.0.0.1"; }
  // Nothing to connect to and nobody to listen for: both only change the state.
  void Connect() override { state_ = platform::SocketState::Connecting; }
  void Listen() override { state_ = platform::SocketState::Listening; }
  void Accept(std::int32_t) override { state_ = platform::SocketState::Connected; }
  void GetData(std::string& text) override;
  void GetData(std::vector<std::uint8_t>& bytes) override;
  void SendData(std::string_view text) override;
  void SendData(std::span<const std::uint8_t> bytes) override;

 private:
  platform::SocketEvents* events_ = nullptr;
  std::int16_t state_ = platform::SocketState::Closed;
  std::string remoteHost_;
  std::int32_t remotePort_ = 0;
  std::int32_t localPort_ = 0;
  std::string inbox_;
  std::string unfinished_;
  bool reporting_ = false;
  SentLineHandler onSentLine_;
};

class MemoryServices final : public platform::Services {
 public:
  explicit MemoryServices(std::unique_ptr<platform::TimeZone> zone) : zone_(std::move(zone)) {}

  std::unique_ptr<platform::Socket> CreateSocket() override;
  void Pump() override {}
  const platform::TimeZone& Zone() const override { return *zone_; }

  // Sockets in the order they were created; owned by the components, so valid
  // as long as the component that created them.
  MemorySocket& Socket(std::size_t index) { return *sockets_.at(index); }
  std::size_t SocketCount() const { return sockets_.size(); }

 private:
  std::unique_ptr<platform::TimeZone> zone_;
  std::vector<MemorySocket*> sockets_;
};

}  // namespace tavlo::programs
