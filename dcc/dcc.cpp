// DCC: surface, persistence, connecting, sending and the socket's notifications.
#include "tavlo/dcc.hpp"

#include <limits>
#include <stdexcept>

#include "tavlo/convert.hpp"

namespace tavlo {
namespace {

DccEvents& NoEvents() {
  static DccEvents none;
  return none;
}

constexpr std::int16_t kChat = static_cast<std::int16_t>(DCC_Type::DCC_CHAT);
constexpr std::int16_t kRecv = static_cast<std::int16_t>(DCC_Type::DCC_RECV);

}  // namespace

const char* ToString(DCC_Type value) {
  switch (value) {
    case DCC_Type::DCC_CHAT:
      return "DCC_CHAT";
    case DCC_Type::DCC_RECV:
      return "DCC_RECV";
  }
  return "DCC_Type(?)";
}

DCC::DCC(platform::Services& services, DccEvents* events)
    : services_(services), events_(events ? events : &NoEvents()), socket_(services.CreateSocket()) {
  socket_->SetEvents(static_cast<platform::SocketEvents*>(this));
}

DCC::~DCC() {
  socket_->SetEvents(nullptr);
  socket_->Close();
}

void DCC::SetEvents(DccEvents* events) { events_ = events ? events : &NoEvents(); }

void DCC::SetDCCType(std::int32_t value) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
    throw std::overflow_error("DCCType must fit in 16 bits: " + std::to_string(value));
  dccType_ = static_cast<std::int16_t>(value);
}

void DCC::ReadProperties(platform::PropertyBag& bag) {
  // Read first, so a bag that fails leaves the field as it was.
  const std::int16_t type = bag.ReadInt16("DCCType", 0);
  dccType_ = type;
}

void DCC::WriteProperties(platform::PropertyBag& bag) const { bag.WriteInt16("DCCType", dccType_, 0); }

void DCC::Resize(platform::Extent& extent) const {
  extent.Height = platform::kIconTwips;
  extent.Width = platform::kIconTwips;
}

bool DCC::IsConnected() const { return socket_->State() == platform::SocketState::Connected; }

void DCC::WaitClosed() {
  while (socket_->State() != platform::SocketState::Closed) services_.Pump();
}

void DCC::AcceptChatDCC(std::string_view Host, std::uint16_t Port) {
  socket_->Close();
  WaitClosed();
  socket_->SetRemotePort(Port);
  socket_->SetRemoteHost(std::string(Host));
  socket_->Connect();
}

void DCC::AcceptSendDCC(std::string_view Host, std::uint16_t RemotePort, std::uint64_t FileSize,
                        std::string_view File) {
  socket_->Close();
  WaitClosed();
  socket_->SetRemoteHost(std::string(Host));
  socket_->SetRemotePort(RemotePort);
  socket_->Connect();
  fileName_.assign(File);
  fileSize_ = FileSize;
}

void DCC::SendText(std::string_view text, std::string_view lineEnd) {
  if (!IsConnected()) return;
  sendBuffer_.assign(text);
  sendBuffer_.append(lineEnd);
  socket_->SendData(std::string_view(sendBuffer_));
}

void DCC::Send(std::string_view Data) { SendText(Data, "\r\n"); }

void DCC::SendChat(std::string_view Message) { SendText(Message, "\n"); }

void DCC::DCCSend(std::span<const std::uint8_t> Data) { socket_->SendData(Data); }

void DCC::CloseDCC() { socket_->Close(); }

void DCC::OnConnect() { events_->Connected(); }

void DCC::OnDataArrival(std::size_t bytesArrived) {
  if (dccType_ == kChat) {
    if (!IsConnected()) return;
    std::string text;
    socket_->GetData(text);
    events_->Chat(convert::StripChar(text, '\n'));
    return;
  }
  // Any type but chat reads bytes; only DCC_RECV asks the socket first.
  if (dccType_ == kRecv && !IsConnected()) return;

  std::string nested;
  const bool outermost = !bytesInUse_;
  std::string& buffer = outermost ? bytes_ : nested;
  bytesInUse_ = true;
  socket_->GetData(buffer);
  const Life life = life_;
  try {
    events_->Recv(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()),
                  bytesArrived);
  } catch (...) {
    if (outermost && !life.expired()) bytesInUse_ = false;
    throw;
  }
  if (outermost && !life.expired()) bytesInUse_ = false;
}

void DCC::OnSendProgress(std::uint64_t bytesSent, std::uint64_t bytesRemaining) {
  if (dccType_ == kRecv) events_->Sending(bytesSent, bytesRemaining);
}

void DCC::OnSendComplete() {
  if (dccType_ != kRecv) return;
  const Life life = life_;
  events_->Disconnect();
  if (!life.expired()) socket_->Close();
}

void DCC::OnClose() { events_->Disconnect(); }

void DCC::OnError(const platform::SocketError& error) {
  const Life life = life_;
  events_->Error(error.description);
  if (!life.expired()) socket_->Close();
}

}  // namespace tavlo
