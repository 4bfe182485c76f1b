/*
 * Plays the network and the clock for a component under test, with no real connection and no real
 * waiting. A FakeSocket hands its bytes to a FakePeer through a queue in FakeServices, while what
 * arrives for the component raises its event at once. Queued work and due timers run in Pump and
 * Advance; Advance also moves the clock from timer to timer. Sockets, peers and services may go
 * away in different orders, so queued work holds a weak reference to the socket's life_ and checks
 * it before touching the socket.
 */
#include "tavlo/testing/fake_services.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavlo::testing {

using platform::SocketState::Closed;
using platform::SocketState::Connected;

namespace {

// Far more than any conversation of a test; a component and a peer that
// answer each other without end would otherwise never return.
constexpr std::size_t kMaxQueuedRuns = 1'000'000;

}  // namespace

FakeSocket::~FakeSocket() {
  Unlink();
  if (services_) services_->Forget(this);
}

void FakeSocket::Unlink() {
  FakePeer* peer = peer_;
  peer_ = nullptr;
  offered_ = nullptr;
  if (peer) peer->PeerClosed(*this);
}

void FakeSocket::CompleteConnect() {
  state_ = Connected;
  if (events_) events_->OnConnect();
}

void FakeSocket::Arrive(std::string_view bytes) {
  inbox_.append(bytes);
  if (events_) events_->OnDataArrival(bytes.size());
}

void FakeSocket::PeerClose() {
  // Forgotten first, so that a component calling Close from OnClose does not report the close back
  // to the peer that started it.
  peer_ = nullptr;
  state_ = platform::SocketState::Closing;
  if (events_) events_->OnClose();
}

void FakeSocket::Fail(int number, std::string description) {
  peer_ = nullptr;
  state_ = platform::SocketState::Error;
  lastError_ = platform::SocketError{number, std::move(description)};
  if (events_) events_->OnError(lastError_);
}

void FakeSocket::RequestConnection(std::int32_t requestId) {
  if (events_) events_->OnConnectionRequest(requestId);
}

void FakeSocket::RequestConnection(std::int32_t requestId, std::string from) {
  acceptedPeer_ = std::move(from);
  RequestConnection(requestId);
}

void FakeSocket::ReportProgress(std::uint64_t sentBytes, std::uint64_t remaining) {
  if (events_) events_->OnSendProgress(sentBytes, remaining);
}

void FakeSocket::ReportSendComplete() {
  if (events_) events_->OnSendComplete();
}

// An unfinished last line is included: "A", CR LF, "B" gives A and B, while a text that ends in CR
// LF gives no empty line after it.
std::vector<std::string> FakeSocket::SentLines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sent.size()) {
    const std::size_t end = sent.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(sent.substr(start));
      break;
    }
    lines.push_back(sent.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string FakeSocket::TakeSent() {
  std::string out;
  out.swap(sent);
  return out;
}

void FakeSocket::Close() noexcept {
  ++closeCount;
  calls.emplace_back("Close");
  // A listener closes before it accepts: the offered connection stays.
  FakePeer* offered = offered_;
  Unlink();
  offered_ = offered;
  state_ = Closed;
  inbox_.clear();
}

std::int16_t FakeSocket::State() const {
  // With lingerReads_ at 2, the first two reads after a close give lingerState_ and the third
  // gives Closed. The methods here that need the real state read state_ instead.
  if (lingerReads_ > 0 && state_ == Closed) {
    --lingerReads_;
    return lingerState_;
  }
  return state_;
}

void FakeSocket::SetRemotePort(std::int32_t port) {
  if (port < 0 || port > 65535)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "remote port out of range");
  remotePort_ = port;
  calls.push_back("SetRemotePort " + std::to_string(port));
}

void FakeSocket::SetLocalPort(std::int32_t port) {
  if (port < 0 || port > 65535)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "local port out of range");
  localPort_ = port;
  calls.push_back("SetLocalPort " + std::to_string(port));
}

void FakeSocket::Connect() {
  calls.push_back("Connect " + remoteHost_ + " " + std::to_string(remotePort_));
  state_ = platform::SocketState::Connecting;
  lastError_ = {};
  // Without a peer nothing is queued: the socket stays Connecting, and the test drives it with
  // CompleteConnect or Fail.
  if (!services_ || !services_->PeerFor(remoteHost_, remotePort_)) return;
  // As on a real loop, the connection completes later, from the queue; the
  // peer is looked up again then, in case it stopped serving meanwhile.
  services_->Post([this, life = std::weak_ptr<char>(life_)] {
    // life is tested first because the socket may already be destroyed. The state test also covers
    // a Connect repeated before the queue runs: the first entry connects, the second finds
    // Connected and stops.
    if (life.expired() || state_ != platform::SocketState::Connecting || !services_) return;
    FakePeer* peer = services_->PeerFor(remoteHost_, remotePort_);
    if (!peer) return;
    peer_ = peer;
    CompleteConnect();
    // OnConnect may have closed or destroyed the socket, or the peer may have stopped serving, so
    // this is checked again before the peer hears of the connection.
    if (life.expired() || peer_ != peer || state_ != Connected) return;
    peer->PeerConnected(*this);
  });
}

void FakeSocket::SetTls(bool enable) {
  if (!supportsTls) platform::Socket::SetTls(enable);
  tls_ = enable;
}

void FakeSocket::Listen() {
  calls.emplace_back("Listen");
  if (listenError_) {
    // The error applies once: it is cleared before the throw, so a later Listen can succeed.
    const std::error_code error = listenError_;
    listenError_.clear();
    throw std::system_error(error, "listen");
  }
  lastError_ = {};
  // Port 0 lets the system pick one, as a real listen does.
  if (localPort_ == 0 && boundLocalPort_ == 0 && services_ && services_->nextEphemeralPort_ > 0)
    boundLocalPort_ = services_->nextEphemeralPort_++;
  state_ = platform::SocketState::Listening;
}

void FakeSocket::Accept(std::int32_t requestId) {
  calls.push_back("Accept " + std::to_string(requestId));
  remoteHost_ = acceptedPeer_;
  state_ = Connected;
  lastError_ = {};
  if (!offered_ || requestId != offeredId_) return;
  FakePeer* peer = offered_;
  offered_ = nullptr;
  // The peer is attached now, so bytes sent straight after Accept are queued for it too, after the
  // entry that tells it of the connection.
  peer_ = peer;
  if (!services_) return;
  services_->Post([this, peer, life = std::weak_ptr<char>(life_)] {
    if (!life.expired() && peer_ == peer) peer->PeerConnected(*this);
  });
}

void FakeSocket::GetData(std::string& text) {
  // Swapping hands the caller's old buffer back for reuse, as a real adapter would.
  text.clear();
  text.swap(inbox_);
}

void FakeSocket::GetData(std::vector<std::uint8_t>& bytes) {
  bytes.assign(inbox_.begin(), inbox_.end());
  inbox_.clear();
}

void FakeSocket::SendData(std::string_view text) {
  if (state_ != Connected)
    throw std::system_error(std::make_error_code(std::errc::not_connected), "send on a socket that is not connected");
  Sent(text);
}

void FakeSocket::SendData(std::span<const std::uint8_t> bytes) {
  if (state_ != Connected)
    throw std::system_error(std::make_error_code(std::errc::not_connected), "send on a socket that is not connected");
  Sent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FakeSocket::Sent(std::string_view bytes) {
  sent.append(bytes);
  if (peer_ && services_) {
    // The bytes are copied because the caller's view may be gone when the queue runs. Comparing
    // peer_ drops them if the socket has another peer or none by then.
    services_->Post([this, peer = peer_, copy = std::string(bytes), life = std::weak_ptr<char>(life_)] {
      if (!life.expired() && peer_ == peer) peer->PeerReceived(*this, copy);
    });
  }
  if (!onSentLine_) return;
  // A CR LF may be split over two sends: look again from the byte before.
  const std::size_t from = unfinished_.empty() ? 0 : unfinished_.size() - 1;
  unfinished_.append(bytes);
  ReportLines(from);
}

void FakeSocket::ReportLines(std::size_t from) {
  // A handler that sends again only adds bytes; the loop already running
  // reports them, in the order they went out.
  if (reporting_) return;
  reporting_ = true;
  // Resets the flag when a handler throws as well; otherwise no later line would be reported.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reporting_};
  std::size_t end;
  while ((end = unfinished_.find("\r\n", from)) != std::string::npos) {
    // The line is copied out and erased before the call, since the handler may send and so change
    // unfinished_.
    const std::string line = unfinished_.substr(0, end);
    unfinished_.erase(0, end + 2);
    from = 0;
    onSentLine_(line);
  }
}

FakeServices::~FakeServices() {
  for (FakeSocket* socket : sockets_)
    if (socket) socket->services_ = nullptr;
}

FakeSocket& FakeServices::Socket(std::size_t index) {
  FakeSocket* socket = sockets_.at(index);
  if (!socket) throw std::out_of_range("socket " + std::to_string(index) + " is gone");
  return *socket;
}

std::unique_ptr<platform::Socket> FakeServices::CreateSocket() {
  auto socket = std::make_unique<FakeSocket>();
  socket->services_ = this;
  sockets_.push_back(socket.get());
  return socket;
}

// The slot is emptied, not removed, so that the indexes Socket takes still count sockets in the
// order of creation.
void FakeServices::Forget(FakeSocket* socket) { std::replace(sockets_.begin(), sockets_.end(), socket, static_cast<FakeSocket*>(nullptr)); }

void FakeServices::RunQueued() {
  for (std::size_t runs = 0; !queue_.empty(); ++runs) {
    if (runs == kMaxQueuedRuns)
      throw std::runtime_error("FakeServices: the queue never empties (a peer and a component answer each other for ever)");
    // Moved out and popped before it runs, because the work may add to the queue or run the queue
    // itself.
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }
}

void FakeServices::Pump() {
  ++pumpCount;
  if (onPump) onPump();
  RunQueued();
  // The clock stands still here: just timers already due fire. NextDue is asked anew each round
  // because a handler may start, cancel or destroy timers.
  while (FakeTimer* timer = NextDue()) {
    if (timer->Due() > now_) break;
    timer->Fire();
    RunQueued();
  }
}

std::unique_ptr<platform::Timer> FakeServices::CreateTimer() {
  if (!timersAvailable_) return nullptr;
  auto timer = std::make_unique<FakeTimer>(*this);
  timers_.push_back(timer.get());
  return timer;
}

FakeTimer* FakeServices::NextDue() const {
  FakeTimer* next = nullptr;
  for (FakeTimer* timer : timers_) {
    if (!timer->pending_) continue;
    // Timers due at the same moment fire in the order they were started. A restart takes a new
    // number, so it goes behind the others.
    if (!next || timer->due_ < next->due_ || (timer->due_ == next->due_ && timer->order_ < next->order_))
      next = timer;
  }
  return next;
}

void FakeServices::Advance(std::chrono::steady_clock::duration by) {
  const auto end = now_ + by;
  RunQueued();
  // A handler may start timers again, also ones due before `end`.
  while (FakeTimer* timer = NextDue()) {
    if (timer->Due() > end) break;
    // Advancing from 0 s by 3 s with a timer at 2 s fires it with the clock at 2 s; if its handler
    // starts one of 500 ms, that fires at 2.5 s, and the clock ends at 3 s. An overdue timer does
    // not set the clock back.
    if (timer->Due() > now_) now_ = timer->Due();
    timer->Fire();
    RunQueued();
  }
  now_ = end;
}

std::size_t FakeServices::PendingTimers() const {
  std::size_t count = 0;
  for (const FakeTimer* timer : timers_) count += timer->Pending() ? 1 : 0;
  return count;
}

std::optional<std::chrono::steady_clock::duration> FakeServices::NextTimerIn() const {
  const FakeTimer* timer = NextDue();
  if (!timer) return std::nullopt;
  return std::max(timer->Due() - now_, std::chrono::steady_clock::duration::zero());
}

void FakeServices::Serve(std::string host, std::int32_t port, FakePeer& peer) {
  served_.push_back(Served{std::move(host), port, &peer});
}

// Neither PeerClosed nor an event follows: a connected socket stays Connected, and its later sends
// reach no peer. The pointers must go because the peer may be about to be destroyed.
void FakeServices::Unserve(FakePeer& peer) {
  std::erase_if(served_, [&](const Served& served) { return served.peer == &peer; });
  for (FakeSocket* socket : sockets_) {
    if (!socket) continue;
    if (socket->peer_ == &peer) socket->peer_ = nullptr;
    if (socket->offered_ == &peer) socket->offered_ = nullptr;
  }
}

FakePeer* FakeServices::PeerFor(const std::string& host, std::int32_t port) const {
  // An empty host or port 0 matches any. The first matching entry wins, so a catch-all must be
  // served after the specific ones.
  for (const Served& served : served_)
    if ((served.host.empty() || served.host == host) && (served.port == 0 || served.port == port)) return served.peer;
  return nullptr;
}

FakeSocket* FakeServices::Listener(std::int32_t port) {
  for (FakeSocket* socket : sockets_)
    if (socket && socket->state_ == platform::SocketState::Listening && socket->LocalPort() == port) return socket;
  return nullptr;
}

bool FakeServices::ConnectToListener(std::int32_t port, FakePeer& peer, std::string from) {
  FakeSocket* listener = Listener(port);
  if (!listener) return false;
  const std::int32_t id = nextRequestId_++;
  listener->offered_ = &peer;
  listener->offeredId_ = id;
  Post([listener, id, from = std::move(from), life = std::weak_ptr<char>(listener->life_)]() mutable {
    // A second offer to the same listener before the queue runs replaces the first, whose id then
    // no longer matches and which is dropped.
    if (life.expired() || listener->offeredId_ != id || !listener->offered_) return;
    listener->RequestConnection(id, std::move(from));
  });
  return true;
}

FakeTimer::~FakeTimer() {
  // The list of timers belongs to the services, so a timer must be destroyed before them.
  auto& timers = services_->timers_;
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void FakeTimer::Start(std::chrono::steady_clock::duration delay, std::function<void()> handler) {
  ++starts;
  handler_ = std::move(handler);
  due_ = services_->now_ + std::max(delay, std::chrono::steady_clock::duration::zero());
  order_ = services_->nextOrder_++;
  pending_ = true;
}

void FakeTimer::Cancel() noexcept {
  pending_ = false;
  handler_ = nullptr;
}

void FakeTimer::Fire() {
  // Taken out first: the handler may restart or destroy this timer.
  pending_ = false;
  // The handler runs from a local object, so a restart inside it can set handler_ without
  // destroying the function that is running. Nothing of the timer is touched afterwards.
  const std::function<void()> handler = std::move(handler_);
  handler_ = nullptr;
  if (handler) handler();
}

}  // namespace tavlo::testing
