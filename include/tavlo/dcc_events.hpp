#pragma once
/// \file
/// The events of a DCC component. A host derives from DccEvents and overrides
/// the ones it wants; every default does nothing. Events are raised
/// synchronously on the event-loop thread from inside the socket notification
/// that caused them, and a handler may call back into the component.

#include <cstdint>
#include <span>
#include <string_view>

namespace tavlo {

/// The sink of a DCC component's events; every default does nothing.
class DccEvents {
 public:
  virtual ~DccEvents() = default;

  /// One arrival of chat text with every LF removed (CR stays). Not split
  /// into lines and not held over: a line that comes in two pieces is two
  /// events, and an arrival of a lone LF is one event with empty text.
  virtual void Chat(std::string_view Message) { (void)Message; }
  /// One arrival of bytes. `Data` belongs to the component and is valid only
  /// until the handler returns; copy what you keep. `byteSent` is the size of
  /// this arrival.
  virtual void Recv(std::span<const std::uint8_t> Data, std::uint64_t byteSent) {
    (void)Data, (void)byteSent;
  }
  /// Send progress, reported only when DCCType is DCC_RECV.
  virtual void Sending(std::uint64_t byteSent, std::uint64_t byteRemain) { (void)byteSent, (void)byteRemain; }
  /// The peer closed the connection, or (DCCType DCC_RECV) a send completed
  /// and the component is about to close it.
  virtual void Disconnect() {}
  /// The connection to the peer is up.
  virtual void Connected() {}
  /// A socket failure; the component closes the socket after the handler.
  virtual void Error(std::string_view Description) { (void)Description; }
};

}  // namespace tavlo
