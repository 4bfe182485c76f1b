#include "tavlo/testing/dcc_peers.hpp"

#include <optional>

#include "tavlo/dcc_offer_text.hpp"

namespace tavlo::testing {
namespace {

std::string AckBytes(std::uint64_t count) {
  const auto value = static_cast<std::uint32_t>(count);
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                     static_cast<char>(value)};
}

std::optional<DccOfferFields> SendOffer(std::string_view text) {
  std::optional<DccOfferFields> offer = ParseDccOffer(text);
  if (!offer || offer->chat) return std::nullopt;
  return offer;
}

}  // namespace

DccReceiver::DccReceiver(FakeServices& services, bool acknowledge) : services_(services), acknowledge_(acknowledge) {}

DccReceiver::~DccReceiver() { services_.Unserve(*this); }

bool DccReceiver::TakeOffer(std::string_view offerText) {
  const std::optional<DccOfferFields> offer = SendOffer(offerText);
  if (!offer || offer->port == 0) return false;
  size_ = offer->size;
  return services_.ConnectToListener(offer->port, *this);
}

std::string DccReceiver::AnswerPassive(std::string_view offerText, std::string address, std::uint16_t port) {
  const std::optional<DccOfferFields> offer = SendOffer(offerText);
  if (!offer || offer->port != 0 || offer->token.empty()) return {};
  size_ = offer->size;
  services_.Serve(address, port, *this);
  return DccSendText(offer->file, address, port, offer->size, offer->token);
}

void DccReceiver::Close() {
  FakeSocket* socket = socket_;
  socket_ = nullptr;
  if (socket && socket->Peer() == this) socket->PeerClose();
}

void DccReceiver::PeerConnected(FakeSocket& socket) {
  socket_ = &socket;
  closedByHost_ = false;
}

void DccReceiver::PeerReceived(FakeSocket& socket, std::string_view bytes) {
  if (&socket != socket_) return;
  received_.append(bytes);
  if (acknowledge_) socket.Arrive(AckBytes(received_.size()));
}

void DccReceiver::PeerClosed(FakeSocket& socket) {
  if (&socket != socket_) return;
  socket_ = nullptr;
  closedByHost_ = true;
}

DccSender::DccSender(FakeServices& services, std::string name, std::string content, std::string address,
                     std::uint16_t port)
    : services_(services), name_(std::move(name)), content_(std::move(content)), address_(std::move(address)),
      port_(port) {
  services_.Serve(address_, port_, *this);
}

DccSender::~DccSender() { services_.Unserve(*this); }

std::string DccSender::OfferText() const { return DccSendText(name_, address_, port_, content_.size()); }

std::string DccSender::PassiveOfferText(std::string_view token) const {
  return DccSendText(name_, "0.0.0.0", 0, content_.size(), token);
}

bool DccSender::ConnectToAnswer(std::string_view answerText) {
  const std::optional<DccOfferFields> answer = SendOffer(answerText);
  if (!answer || answer->port == 0) return false;
  return services_.ConnectToListener(answer->port, *this, address_);
}

void DccSender::PeerConnected(FakeSocket& socket) {
  socket_ = &socket;
  ackBytes_.clear();
  acknowledged_ = 0;
  // The whole file at once, block by block: the component's window and
  // acknowledgements are what the test looks at, not the pace.
  for (std::size_t at = 0; at < content_.size() && socket_ == &socket; at += blockSize_)
    socket.Arrive(std::string_view(content_).substr(at, blockSize_));
}

void DccSender::PeerReceived(FakeSocket& socket, std::string_view bytes) {
  if (&socket != socket_) return;
  ackBytes_.append(bytes);
  std::size_t at = 0;
  for (; ackBytes_.size() - at >= 4; at += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(ackBytes_.data() + at);
    acknowledged_ = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
  ackBytes_.erase(0, at);
  if (closeWhenAcknowledged_ && Complete()) {
    socket_ = nullptr;
    if (socket.Peer() == this) socket.PeerClose();
  }
}

void DccSender::PeerClosed(FakeSocket& socket) {
  if (&socket == socket_) socket_ = nullptr;
}

}  // namespace tavlo::testing
