#include "programs/common/memory_services.hpp"

#include <system_error>

namespace tavlo::programs {
namespace {

void CheckPort(std::int32_t port, const char* what) {
  if (port < 0 || port > 65535) throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

}  // namespace

void MemorySocket::Deliver(std::string_view bytes) {
  inbox_.append(bytes);
  if (events_) events_->OnDataArrival(bytes.size());
}

void MemorySocket::PeerClose() {
  state_ = platform::SocketState::Closing;
  if (events_) events_->OnClose();
}

void MemorySocket::Close() noexcept {
  state_ = platform::SocketState::Closed;
  inbox_.clear();
}

void MemorySocket::SetRemotePort(std::int32_t port) {
  CheckPort(port, "remote port out of range");
  remotePort_ = port;
}

void MemorySocket::SetLocalPort(std::int32_t port) {
  CheckPort(port, "local port out of range");
  localPort_ = port;
}

void MemorySocket::GetData(std::string& text) {
  text.assign(inbox_);
  inbox_.clear();
}

void MemorySocket::GetData(std::vector<std::uint8_t>& bytes) {
  bytes.assign(inbox_.begin(), inbox_.end());
  inbox_.clear();
}

void MemorySocket::SendData(std::string_view text) {
  if (state_ != platform::SocketState::Connected)
    throw std::system_error(std::make_error_code(std::errc::not_connected), "send on a socket that is not connected");
  // A CR LF may be split over two sends: look again from the byte before.
  std::size_t from = unfinished_.empty() ? 0 : unfinished_.size() - 1;
  unfinished_.append(text);
  // A handler that sends again only adds bytes; the loop already running
  // reports them, in the order they went out.
  if (reporting_) return;
  reporting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reporting_};
  std::size_t end;
  while ((end = unfinished_.find("\r\n", from)) != std::string::npos) {
    const std::string line = unfinished_.substr(0, end);
    unfinished_.erase(0, end + 2);
    from = 0;
    if (onSentLine_) onSentLine_(line);
  }
}

void MemorySocket::SendData(std::span<const std::uint8_t> bytes) {
  SendData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unique_ptr<platform::Socket> MemoryServices::CreateSocket() {
  auto socket = std::make_unique<MemorySocket>();
  sockets_.push_back(socket.get());
  return socket;
}

}  // namespace tavlo::programs
