#include "fake_socket.hpp"

#include <algorithm>

namespace tavlo::testing {

using platform::SocketState::Closed;
using platform::SocketState::Connected;

void FakeSocket::CompleteConnect() {
  state_ = Connected;
  if (events_) events_->OnConnect();
}

void FakeSocket::Arrive(std::string_view bytes) {
  inbox_.append(bytes);
  if (events_) events_->OnDataArrival(bytes.size());
}

void FakeSocket::PeerClose() {
  state_ = platform::SocketState::Closing;
  if (events_) events_->OnClose();
}

void FakeSocket::Fail(int number, std::string description) {
  state_ = platform::SocketState::Error;
  if (events_) events_->OnError(platform::SocketError{number, std::move(description)});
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
  state_ = Closed;
  inbox_.clear();
}

std::int16_t FakeSocket::State() const {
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
}

void FakeSocket::SetTls(bool enable) {
  if (!supportsTls) platform::Socket::SetTls(enable);
  tls_ = enable;
}

void FakeSocket::Listen() {
  calls.emplace_back("Listen");
  if (listenError_) {
    const std::error_code error = listenError_;
    listenError_.clear();
    throw std::system_error(error, "listen");
  }
  state_ = platform::SocketState::Listening;
}

void FakeSocket::Accept(std::int32_t requestId) {
  calls.push_back("Accept " + std::to_string(requestId));
  remoteHost_ = acceptedPeer_;
  state_ = Connected;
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
  sent.append(text);
}

void FakeSocket::SendData(std::span<const std::uint8_t> bytes) {
  if (state_ != Connected)
    throw std::system_error(std::make_error_code(std::errc::not_connected), "send on a socket that is not connected");
  sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::unique_ptr<platform::Socket> FakeServices::CreateSocket() {
  auto socket = std::make_unique<FakeSocket>();
  sockets_.push_back(socket.get());
  return socket;
}

void FakeServices::Pump() {
  ++pumpCount;
  if (onPump) onPump();
  while (FakeTimer* timer = NextDue()) {
    if (timer->Due() > now_) break;
    timer->Fire();
  }
}

std::unique_ptr<platform::Timer> FakeServices::CreateTimer() {
  auto timer = std::make_unique<FakeTimer>(*this);
  timers_.push_back(timer.get());
  return timer;
}

FakeTimer* FakeServices::NextDue() const {
  FakeTimer* next = nullptr;
  for (FakeTimer* timer : timers_) {
    if (!timer->pending_) continue;
    if (!next || timer->due_ < next->due_ || (timer->due_ == next->due_ && timer->order_ < next->order_))
      next = timer;
  }
  return next;
}

void FakeServices::AdvanceTime(std::chrono::steady_clock::duration by) {
  const auto end = now_ + by;
  // A handler may start timers again, also ones due before `end`.
  while (FakeTimer* timer = NextDue()) {
    if (timer->Due() > end) break;
    if (timer->Due() > now_) now_ = timer->Due();
    timer->Fire();
  }
  now_ = end;
}

std::size_t FakeServices::PendingTimers() const {
  std::size_t count = 0;
  for (const FakeTimer* timer : timers_) count += timer->Pending() ? 1 : 0;
  return count;
}

FakeTimer::~FakeTimer() {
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
  const std::function<void()> handler = std::move(handler_);
  handler_ = nullptr;
  if (handler) handler();
}

}  // namespace tavlo::testing
