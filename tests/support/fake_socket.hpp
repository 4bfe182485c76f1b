#pragma once
// A scriptable in-memory socket service. A test plays the network: it
// completes connects, delivers bytes, closes or fails the peer side, and reads
// back every byte the component sent and every call it made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"

namespace tavlo::testing {

class FakeSocket final : public platform::Socket {
 public:
  // --- the network's side ---
  void CompleteConnect();                    // state Connected, then OnConnect
  void Arrive(std::string_view bytes);       // queue bytes, then OnDataArrival
  void PeerClose();                          // state Closing, then OnClose
  void Fail(int number, std::string description);  // state Error, then OnError
  void RequestConnection(std::int32_t requestId);   // OnConnectionRequest
  // The same, from `from`: what RemoteHost reads once it is accepted.
  void RequestConnection(std::int32_t requestId, std::string from);
  void ReportProgress(std::uint64_t sent, std::uint64_t remaining);
  void ReportSendComplete();
  void SetState(std::int16_t state) { state_ = state; }
  void SetLocalIP(std::string ip) { localIP_ = std::move(ip); }
  void SetBoundLocalPort(std::int32_t port) { boundLocalPort_ = port; }
  // The next Listen() throws this error.
  void FailNextListen(std::error_code error) { listenError_ = error; }
  // After Close(), State() keeps reading `state` for this many reads.
  void LingerAfterClose(int reads, std::int16_t state = platform::SocketState::Closing) {
    lingerReads_ = reads;
    lingerState_ = state;
  }

  // --- what the component did ---
  std::string sent;                 // every byte handed to SendData, in order
  std::vector<std::string> calls;   // "Close", "Connect", "Listen", "Accept 5", "SetLocalPort 113", ...
  int closeCount = 0;
  bool supportsTls = true;
  std::vector<std::string> SentLines() const;  // `sent` cut at CR LF
  std::string TakeSent();                       // `sent`, then clears it
  std::string Unread() const { return inbox_; }

  // --- platform::Socket ---
  void SetEvents(platform::SocketEvents* events) override { events_ = events; }
  void Close() noexcept override;
  std::int16_t State() const override;
  void SetRemoteHost(std::string host) override { remoteHost_ = std::move(host); }
  std::string RemoteHost() const override { return remoteHost_; }
  void SetRemotePort(std::int32_t port) override;
  std::int32_t RemotePort() const override { return remotePort_; }
  void SetLocalPort(std::int32_t port) override;
  std::int32_t LocalPort() const override { return boundLocalPort_ ? boundLocalPort_ : localPort_; }
  std::string LocalIP() const override { return localIP_; }
  void Connect() override;
  // Records the request; with supportsTls false, refuses TLS as a service
  // without it does.
  void SetTls(bool enable) override;
  bool Tls() const override { return tls_; }
  void SetListenAddress(std::string address) override { calls.push_back("SetListenAddress " + address); }
  void Listen() override;
  void Accept(std::int32_t requestId) override;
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
  std::int32_t boundLocalPort_ = 0;
  std::string localIP_ = "127.0.0.1";
  std::string acceptedPeer_ = "127.0.0.1";
  bool tls_ = false;
  std::string inbox_;
  std::error_code listenError_;
  mutable int lingerReads_ = 0;
  std::int16_t lingerState_ = platform::SocketState::Closing;
};

class FakeServices;

// A timer on FakeServices' manual clock: it fires only when the test moves
// the clock past its due time (AdvanceTime), or on a Pump once due.
class FakeTimer final : public platform::Timer {
 public:
  explicit FakeTimer(FakeServices& services) : services_(&services) {}
  ~FakeTimer() override;
  void Start(std::chrono::steady_clock::duration delay, std::function<void()> handler) override;
  void Cancel() noexcept override;
  bool Pending() const override { return pending_; }

  std::chrono::steady_clock::time_point Due() const { return due_; }
  int starts = 0;  // how often Start was called

 private:
  friend class FakeServices;
  void Fire();

  FakeServices* services_;
  std::function<void()> handler_;
  std::chrono::steady_clock::time_point due_{};
  bool pending_ = false;
  std::uint64_t order_ = 0;  // timers due at the same instant fire in the order started
};

class FakeServices final : public platform::Services {
 public:
  explicit FakeServices(std::int32_t biasMinutes = 0) : zone_(biasMinutes) {}

  std::unique_ptr<platform::Socket> CreateSocket() override;
  std::unique_ptr<platform::Timer> CreateTimer() override;
  std::chrono::steady_clock::time_point Now() const override { return now_; }
  // Runs onPump, then every timer already due.
  void Pump() override;
  const platform::TimeZone& Zone() const override { return zone_; }

  void SetBias(std::int32_t biasMinutes) { zone_ = platform::FixedTimeZone(biasMinutes); }
  // Sockets in the order they were created (iRC: [0] server, [1] ident).
  FakeSocket& Socket(std::size_t index) { return *sockets_.at(index); }
  std::size_t SocketCount() const { return sockets_.size(); }

  int pumpCount = 0;
  std::function<void()> onPump;  // runs inside every Pump()

  // Moves the manual clock forward, firing each timer that falls due on the
  // way at its own due time (Now() reads that time inside its handler).
  void AdvanceTime(std::chrono::steady_clock::duration by);
  // The timers that wait now.
  std::size_t PendingTimers() const;

 private:
  friend class FakeTimer;
  // The pending timer due first (the earliest started among equals), or nullptr.
  FakeTimer* NextDue() const;

  platform::FixedTimeZone zone_;
  std::vector<FakeSocket*> sockets_;  // owned by the components
  std::vector<FakeTimer*> timers_;    // owned by the components
  // Starts well away from the clock's epoch, as a real steady clock does.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::uint64_t nextOrder_ = 0;
};

}  // namespace tavlo::testing
