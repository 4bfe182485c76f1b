#include "tavlo-bot/socket_tap.hpp"

#include <algorithm>
#include <array>
#include <string>


namespace tavlo::bot {
namespace {

using platform::Socket;
using platform::SocketError;
using platform::SocketEvents;

class TappedSocket final : public Socket, private SocketEvents {
 public:
  TappedSocket(std::unique_ptr<Socket> inner, SocketTapEvents& tap) : inner_(std::move(inner)), tap_(tap) {}
  ~TappedSocket() override { inner_->SetEvents(nullptr); }

  void SetEvents(SocketEvents* events) override {
    events_ = events;
    inner_->SetEvents(events ? this : nullptr);
  }
  void Close() noexcept override { inner_->Close(); }
  std::int16_t State() const override { return inner_->State(); }
  void SetRemoteHost(std::string host) override { inner_->SetRemoteHost(std::move(host)); }
  std::string RemoteHost() const override { return inner_->RemoteHost(); }
  void SetRemotePort(std::int32_t port) override { inner_->SetRemotePort(port); }
  std::int32_t RemotePort() const override { return inner_->RemotePort(); }
  void SetLocalPort(std::int32_t port) override { inner_->SetLocalPort(port); }
  std::int32_t LocalPort() const override { return inner_->LocalPort(); }
  std::string LocalIP() const override { return inner_->LocalIP(); }
  void Connect() override { inner_->Connect(); }
  void SetTls(bool enable) override { inner_->SetTls(enable); }
  bool Tls() const override { return inner_->Tls(); }
  bool TlsVerified() const override { return inner_->TlsVerified(); }
  void Listen() override { inner_->Listen(); }
  void Accept(std::int32_t requestId) override { inner_->Accept(requestId); }
  void GetData(std::string& text) override { inner_->GetData(text); }
  void GetData(std::vector<std::uint8_t>& bytes) override { inner_->GetData(bytes); }
  platform::SocketError LastError() const override { return inner_->LastError(); }
  std::uint64_t BytesUnsent() const override { return inner_->BytesUnsent(); }

  void SendData(std::string_view text) override {
    inner_->SendData(text);
    tap_.Handed(*this, text);
  }
  void SendData(std::span<const std::uint8_t> bytes) override {
    inner_->SendData(bytes);
    tap_.Handed(*this, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // File bytes are no lines to log; they still count for Drained.
  void SendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    inner_->SendFile(fd, offset, length);
  }

 private:
  // SocketEvents: passed on as they come.
  void OnConnect() override {
    if (events_) events_->OnConnect();
  }
  void OnDataArrival(std::size_t bytesArrived) override {
    if (events_) events_->OnDataArrival(bytesArrived);
  }
  void OnConnectionRequest(std::int32_t requestId) override {
    if (events_) events_->OnConnectionRequest(requestId);
  }
  void OnSendProgress(std::uint64_t bytesSent, std::uint64_t bytesRemaining) override {
    if (events_) events_->OnSendProgress(bytesSent, bytesRemaining);
  }
  void OnSendComplete() override {
    tap_.Drained(*this);
    if (events_) events_->OnSendComplete();
  }
  void OnClose() override {
    if (events_) events_->OnClose();
  }
  void OnError(const SocketError& error) override {
    if (events_) events_->OnError(error);
  }

  std::unique_ptr<Socket> inner_;
  SocketTapEvents& tap_;
  SocketEvents* events_ = nullptr;
};

}  // namespace

std::unique_ptr<platform::Socket> TappedServices::CreateSocket() {
  return std::make_unique<TappedSocket>(inner_.CreateSocket(), tap_);
}

std::unique_ptr<platform::Socket> TappedServices::CreateServerSocket() {
  return std::make_unique<TappedSocket>(inner_.CreateServerSocket(), tap_);
}

}  // namespace tavlo::bot
