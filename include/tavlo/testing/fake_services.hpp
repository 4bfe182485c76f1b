#pragma once
/// \file
/// Platform services without a network, threads or a real clock: the one
/// in-memory double of the components' socket service, timers and pump.
///
/// A test plays the network. Either by hand, socket by socket (complete a
/// connect, deliver bytes, close or fail the peer side, read back every byte
/// sent), or through a peer that answers for it: a FakePeer served at an
/// address (a scripted IRC server) takes the connections made to it, and a
/// peer can connect to a socket that listens (a DCC receiver). Notifications
/// that a real loop would deliver later (a connect completing, bytes reaching
/// a peer) wait in the services' queue and run on the next Pump.
///
/// Timers count on a virtual clock that moves only when the test says so
/// (Advance): what waits 30 seconds runs in microseconds, and alike every run.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"

namespace tavlo::testing {

class FakeServices;
class FakeSocket;

/// The far end of a FakeSocket's connection. Called from the services' queue
/// (inside Pump), never from inside the component's own socket call.
class FakePeer {
 public:
  virtual ~FakePeer() = default;
  /// The component's socket is connected to this peer.
  virtual void PeerConnected(FakeSocket& socket) { (void)socket; }
  /// Bytes the component sent, in order.
  virtual void PeerReceived(FakeSocket& socket, std::string_view bytes) {
    (void)socket;
    (void)bytes;
  }
  /// The component closed the connection, or its socket is going away.
  /// Called inside that Close: the peer must not call the socket back.
  virtual void PeerClosed(FakeSocket& socket) { (void)socket; }
};

/// A socket without a network: the test (or a FakePeer) plays the other end
/// and reads back everything the component did with it.
class FakeSocket final : public platform::Socket {
 public:
  FakeSocket() = default;
  ~FakeSocket() override;
  FakeSocket(const FakeSocket&) = delete;
  FakeSocket& operator=(const FakeSocket&) = delete;

  // --- the network's side ---
  void CompleteConnect();                    ///< state Connected, then OnConnect
  void Arrive(std::string_view bytes);       ///< queue bytes, then OnDataArrival
  void PeerClose();                          ///< state Closing, then OnClose
  void Fail(int number, std::string description);  ///< state Error, then OnError
  void RequestConnection(std::int32_t requestId);   ///< OnConnectionRequest
  /// The same, from `from`: what RemoteHost reads once it is accepted.
  void RequestConnection(std::int32_t requestId, std::string from);
  /// OnSendProgress with these counts.
  void ReportProgress(std::uint64_t sent, std::uint64_t remaining);
  /// OnSendComplete.
  void ReportSendComplete();
  /// What State() reads from now on (a SocketState value).
  void SetState(std::int16_t state) { state_ = state; }
  /// What LocalIP() reads.
  void SetLocalIP(std::string ip) { localIP_ = std::move(ip); }
  /// The local port a connected socket reads as bound (LocalPort()).
  void SetBoundLocalPort(std::int32_t port) { boundLocalPort_ = port; }
  /// The next Listen() throws this error.
  void FailNextListen(std::error_code error) { listenError_ = error; }
  /// After Close(), State() keeps reading `state` for this many reads.
  void LingerAfterClose(int reads, std::int16_t state = platform::SocketState::Closing) {
    lingerReads_ = reads;
    lingerState_ = state;
  }
  /// Called with each line the component sends, without its CR LF, as soon
  /// as its CR LF is handed over (also when a CR LF is split over two sends).
  void OnSentLine(std::function<void(std::string_view line)> handler) { onSentLine_ = std::move(handler); }
  /// Sent bytes after the last CR LF (with OnSentLine).
  const std::string& UnfinishedSent() const { return unfinished_; }
  /// The peer this socket is connected to, or nullptr.
  FakePeer* Peer() const { return peer_; }

  // --- what the component did ---
  std::string sent;                 ///< every byte handed to SendData, in order
  std::vector<std::string> calls;   ///< "Close", "Connect", "Listen", "Accept 5", "SetLocalPort 113", ...
  /// How often Close was called.
  int closeCount = 0;
  /// False: SetTls(true) throws, as on a service without TLS.
  bool supportsTls = true;
  /// What TlsVerified() reads while a TLS connection is up: false plays a
  /// host that turned certificate verification off.
  bool tlsVerified = true;
  std::vector<std::string> SentLines() const;  ///< `sent` cut at CR LF
  std::string TakeSent();                       ///< `sent`, then clears it
  /// Bytes that arrived and that the component has not read yet.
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
  /// Connects to the peer served at RemoteHost/RemotePort, if any, on the
  /// next Pump; otherwise only records the call (the test completes it).
  void Connect() override;
  /// Records the request; with supportsTls false, refuses TLS as a service
  /// without it does.
  void SetTls(bool enable) override;
  bool Tls() const override { return tls_; }
  bool TlsVerified() const override { return tls_ && tlsVerified && state_ == platform::SocketState::Connected; }
  void SetListenAddress(std::string address) override { calls.push_back("SetListenAddress " + address); }
  /// On port 0, binds a port of its own (see FakeServices::SetListenPortsFrom),
  /// as the system would.
  void Listen() override;
  void Accept(std::int32_t requestId) override;
  void GetData(std::string& text) override;
  void GetData(std::vector<std::uint8_t>& bytes) override;
  void SendData(std::string_view text) override;
  void SendData(std::span<const std::uint8_t> bytes) override;
  platform::SocketError LastError() const override { return lastError_; }

 private:
  friend class FakeServices;
  void Sent(std::string_view bytes);
  void ReportLines(std::size_t from);
  void Unlink();

  FakeServices* services_ = nullptr;  ///< set by FakeServices::CreateSocket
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
  platform::SocketError lastError_;
  /// Line reporting for OnSentLine.
  std::function<void(std::string_view)> onSentLine_;
  std::string unfinished_;
  bool reporting_ = false;
  /// The connection to a peer: the live one, and the one offered to Accept.
  FakePeer* peer_ = nullptr;
  FakePeer* offered_ = nullptr;
  std::int32_t offeredId_ = -1;
  /// Work queued for this socket checks it is still alive.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

/// A timer on FakeServices' virtual clock: it fires only when the test moves
/// the clock past its due time (Advance), or on a Pump once due.
class FakeTimer final : public platform::Timer {
 public:
  /// A timer on the clock of `services`.
  explicit FakeTimer(FakeServices& services) : services_(&services) {}
  ~FakeTimer() override;
  void Start(std::chrono::steady_clock::duration delay, std::function<void()> handler) override;
  void Cancel() noexcept override;
  bool Pending() const override { return pending_; }

  /// When the timer fires, on the virtual clock (while Pending).
  std::chrono::steady_clock::time_point Due() const { return due_; }
  int starts = 0;  ///< how often Start was called

 private:
  friend class FakeServices;
  void Fire();

  FakeServices* services_;
  std::function<void()> handler_;
  std::chrono::steady_clock::time_point due_{};
  bool pending_ = false;
  std::uint64_t order_ = 0;  ///< timers due at the same instant fire in the order started
};

/// The platform services of a test: FakeSockets, FakeTimers on a virtual
/// clock, and a queue of work that Pump runs.
class FakeServices final : public platform::Services {
 public:
  /// Services whose zone has one offset, UTC = local time + `biasMinutes`.
  explicit FakeServices(std::int32_t biasMinutes = 0) : zone_(std::make_unique<platform::FixedTimeZone>(biasMinutes)) {}
  /// Services with this zone.
  explicit FakeServices(std::unique_ptr<platform::TimeZone> zone) : zone_(std::move(zone)) {}
  ~FakeServices() override;
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  std::unique_ptr<platform::Socket> CreateSocket() override;
  /// A timer on the virtual clock; nullptr once SetTimers(false).
  std::unique_ptr<platform::Timer> CreateTimer() override;
  /// Whether CreateTimer gives timers (it does until told otherwise): off,
  /// these are services that cannot wait, as a replay of captured traffic.
  void SetTimers(bool available) { timersAvailable_ = available; }
  std::chrono::steady_clock::time_point Now() const override { return now_; }
  /// Runs onPump, then the queued work (and what that work queues), then
  /// every timer already due.
  void Pump() override;
  const platform::TimeZone& Zone() const override { return *zone_; }

  /// Replaces the zone with one of a fixed offset.
  void SetBias(std::int32_t biasMinutes) { zone_ = std::make_unique<platform::FixedTimeZone>(biasMinutes); }
  /// Sockets in the order they were created (iRC: [0] server, [1] ident).
  /// Owned by the components: one that is gone throws std::out_of_range.
  FakeSocket& Socket(std::size_t index);
  /// How many sockets were created.
  std::size_t SocketCount() const { return sockets_.size(); }

  /// How often Pump was called.
  int pumpCount = 0;
  std::function<void()> onPump;  ///< runs inside every Pump()

  // --- the virtual clock ---
  /// Moves the clock forward, firing each timer that falls due on the way at
  /// its own due time (Now() reads that time inside its handler), with the
  /// queued work run before each timer and at the end.
  void Advance(std::chrono::steady_clock::duration by);
  /// The same as Advance.
  void AdvanceTime(std::chrono::steady_clock::duration by) { Advance(by); }
  /// The timers that wait now.
  std::size_t PendingTimers() const;
  /// How long until the next timer is due, or nothing when none waits.
  std::optional<std::chrono::steady_clock::duration> NextTimerIn() const;

  // --- the network ---
  /// Connections to `host` and `port` go to `peer` (an empty host or port 0
  /// matches any). The peer must outlive its connections; Unserve ends it.
  void Serve(std::string host, std::int32_t port, FakePeer& peer);
  /// Connections no longer go to `peer`.
  void Unserve(FakePeer& peer);
  /// A peer connects to the socket listening on `port` from `from`: the
  /// listener hears a connection request on the next Pump, and the socket
  /// that Accepts it is connected to `peer`. False when nothing listens there.
  bool ConnectToListener(std::int32_t port, FakePeer& peer, std::string from = "127.0.0.1");
  /// A listen on port 0 binds the next port from `first` up (40000 unless
  /// set); 0 keeps such a socket on port 0.
  void SetListenPortsFrom(std::int32_t first) { nextEphemeralPort_ = first; }
  /// The socket listening on `port`, or nullptr.
  FakeSocket* Listener(std::int32_t port);

  /// Work to run on the next Pump, in order.
  void Post(std::function<void()> work) { queue_.push_back(std::move(work)); }
  /// Runs queued work until none is left. A peer and a component that keep
  /// answering each other for ever stop with std::runtime_error.
  void RunQueued();

 private:
  friend class FakeTimer;
  friend class FakeSocket;
  /// The pending timer due first (the earliest started among equals), or nullptr.
  FakeTimer* NextDue() const;
  FakePeer* PeerFor(const std::string& host, std::int32_t port) const;
  void Forget(FakeSocket* socket);

  struct Served {
    std::string host;
    std::int32_t port;
    FakePeer* peer;
  };

  std::unique_ptr<platform::TimeZone> zone_;
  std::vector<FakeSocket*> sockets_;  ///< owned by the components; nullptr once gone
  std::vector<FakeTimer*> timers_;    ///< owned by the components
  std::vector<Served> served_;
  std::deque<std::function<void()>> queue_;
  /// Starts well away from the clock's epoch, as a real steady clock does.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::uint64_t nextOrder_ = 0;
  std::int32_t nextRequestId_ = 1;
  std::int32_t nextEphemeralPort_ = 40000;
  bool timersAvailable_ = true;
};

}  // namespace tavlo::testing
