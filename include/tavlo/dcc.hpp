#pragma once
/// \file
/// DCC: one direct peer connection, opened from the values of an iRC
/// RequestDCC event. It only connects out; it never listens, parses no offers
/// and adds no protocol of its own (no handshake, no acknowledgements).
///
/// What arrives is delivered by DCCType:
///   DCC_CHAT (0)  as text (Chat), LF removed, only while connected;
///   DCC_RECV (1)  as bytes (Recv), only while connected;
///   any other     as bytes (Recv), whatever the socket's state says.
/// With DCC_RECV, send progress is reported (Sending) and a completed send
/// raises Disconnect and closes the connection. That includes a completed
/// acknowledgement: a host that acknowledges every Recv of a DCC SEND with
/// DCCSend should use a DCCType other than 0 and 1 (for example 2), or send
/// one acknowledgement once the whole file has arrived.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/dcc_acknowledgement.hpp"
#include "tavlo/dcc_events.hpp"
#include "tavlo/extent.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"

namespace tavlo {

/// How a DCC component delivers what arrives. DCCType holds any 16-bit value;
/// these are the two with a name.
enum class DCC_Type : std::int32_t { DCC_CHAT = 0, DCC_RECV = 1 };

/// The member's name: "DCC_CHAT", "DCC_RECV".
const char* ToString(DCC_Type value);

/// DCCType values by name. DCCType still holds any 16-bit value; these are the
/// ones with a meaning of their own.
namespace DCCTypeValue {
inline constexpr std::int16_t Chat = 0;  ///< DCC_Type::DCC_CHAT: text, LF removed
inline constexpr std::int16_t Recv = 1;  ///< DCC_Type::DCC_RECV: bytes; a completed send closes the link
/// Bytes, whatever the socket's state, and sends never close the link: for a
/// receiver that acknowledges every arrival itself. Every value other than 0
/// and 1 acts alike; this is the one to use.
inline constexpr std::int16_t Raw = 2;
}  // namespace DCCTypeValue

/// One direct peer connection, opened from an iRC RequestDCC event: DCC CHAT,
/// or receiving a DCC SEND (see the file's description).
class DCC final : private platform::SocketEvents {
 public:
  /// A component on `services` (an AsioEventLoop); events go to `events`, which
  /// is not owned and may be nullptr.
  explicit DCC(platform::Services& services, DccEvents* events = nullptr);
  ~DCC() override;
  DCC(const DCC&) = delete;
  DCC& operator=(const DCC&) = delete;

  /// Where events go; nullptr drops them. Not owned.
  void SetEvents(DccEvents* events);

  /// How arrivals are delivered: DCCTypeValue::Chat, Recv or Raw.
  std::int16_t DCCType() const { return dccType_; }
  /// Any value that fits in 16 bits is stored; others throw
  /// std::overflow_error and leave DCCType as it was.
  void SetDCCType(std::int32_t value);
  /// The same, by name.
  void SetDCCType(DCC_Type value) { SetDCCType(static_cast<std::int32_t>(value)); }
  /// A label for the host; the component never reads it.
  const std::string& DCCNick() const { return dccNick_; }
  /// Sets the label DCCNick.
  void SetDCCNick(std::string value) { dccNick_ = std::move(value); }
  /// Set by AcceptSendDCC only.
  const std::string& FileName() const { return fileName_; }
  /// Set by AcceptSendDCC only.
  std::uint64_t FileSize() const { return fileSize_; }

  /// Drop any connection (without Disconnect) and connect to Host:Port. The
  /// outcome arrives as Connected or Error. Pumps the event loop while the old
  /// connection closes. A port or host the socket service rejects at once
  /// throws (std::system_error).
  void AcceptChatDCC(std::string_view Host, std::uint16_t Port);
  /// The same, and then remembers File and FileSize (left unchanged when the
  /// connect throws). DCCType is not touched: set it before calling.
  void AcceptSendDCC(std::string_view Host, std::uint16_t RemotePort, std::uint64_t FileSize, std::string_view File);

  /// Data + CR LF, only while connected; otherwise nothing, silently.
  void Send(std::string_view Data);
  /// Message + LF, only while connected; otherwise nothing, silently.
  void SendChat(std::string_view Message);
  /// The bytes unchanged. Throws std::system_error when the socket is not
  /// connected.
  void DCCSend(std::span<const std::uint8_t> Data);
  /// Closes the connection; raises nothing.
  void CloseDCC();

  /// Saved state: "DCCType" only (a 16-bit integer, default 0).
  void ReadProperties(platform::PropertyBag& bag);
  /// Writes DCCType to `bag`.
  void WriteProperties(platform::PropertyBag& bag) const;
  /// The component always takes the icon box's size, height first.
  void Resize(platform::Extent& extent) const;

  /// The peer socket, for hosts that want its state or addresses.
  const platform::Socket& PeerSocket() const { return *socket_; }

 private:
  void OnConnect() override;
  void OnDataArrival(std::size_t bytesArrived) override;
  void OnSendProgress(std::uint64_t bytesSent, std::uint64_t bytesRemaining) override;
  void OnSendComplete() override;
  void OnClose() override;
  void OnError(const platform::SocketError& error) override;

  void WaitClosed();
  bool IsConnected() const;
  void SendText(std::string_view text, std::string_view lineEnd);

  /// A handler may destroy the component; code that runs after one checks this first.
  using Life = std::weak_ptr<void>;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);

  platform::Services& services_;
  DccEvents* events_;
  std::unique_ptr<platform::Socket> socket_;

  std::int16_t dccType_ = 0;
  std::string dccNick_;
  std::string fileName_;
  std::uint64_t fileSize_ = 0;

  /// Reused between arrivals; a nested arrival (a handler that pumps) gets a
  /// buffer of its own so the outer handler's view stays valid.
  /// Arrivals are taken as text: the socket hands its buffer over by swapping,
  /// where a byte vector would cost a copy of every byte received.
  std::string bytes_;
  bool bytesInUse_ = false;
  std::string sendBuffer_;
};

}  // namespace tavlo
