#pragma once
// The events of an iRC component. A host derives from IrcEvents and overrides
// the ones it wants; every default does nothing. Events are raised
// synchronously on the event-loop thread, and a handler may call back into the
// component. Text arguments are views that stay valid until the handler returns.

#include <cstdint>
#include <string_view>

#include "tavlo/irc_enums.hpp"

namespace tavlo {

class IrcEvents {
 public:
  virtual ~IrcEvents() = default;

  // Registration was handed to the socket ("USER" and "NICK").
  virtual void Connected() {}
  virtual void PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
    (void)Sender, (void)Mask, (void)Message;
  }
  virtual void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                           std::string_view Message) {
    (void)Sender, (void)Mask, (void)Channel, (void)Message;
  }
  virtual void CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
    (void)Sender, (void)Mask, (void)Message;
  }
  virtual void NickAction(std::string_view Sender, std::string_view Channel, std::string_view Message) {
    (void)Sender, (void)Channel, (void)Message;
  }
  // Another user left the server (QUIT).
  virtual void Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) {
    (void)Nick, (void)Mask, (void)Message;
  }
  virtual void Part(std::string_view Nick, std::string_view Mask, std::string_view Channel,
                    std::string_view Message) {
    (void)Nick, (void)Mask, (void)Channel, (void)Message;
  }
  virtual void Join(std::string_view Nick, std::string_view Mask, std::string_view Channel) {
    (void)Nick, (void)Mask, (void)Channel;
  }
  virtual void ModeStatus(std::string_view Sender, std::string_view Mask, std::string_view Receiver,
                          std::string_view Channel, std::string_view Mode, tavlo::Mode TheMode) {
    (void)Sender, (void)Mask, (void)Receiver, (void)Channel, (void)Mode, (void)TheMode;
  }
  virtual void ChannelStatus(std::string_view Channel, std::string_view ChanStatus, Status TheStatus) {
    (void)Channel, (void)ChanStatus, (void)TheStatus;
  }
  // RequestType is passed by reference; the component does not read it back.
  virtual void RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File,
                          std::string_view IP, std::uint64_t FileSize, std::uint16_t RemotePort,
                          Request& RequestType) {
    (void)Sender, (void)Mask, (void)File, (void)IP, (void)FileSize, (void)RemotePort, (void)RequestType;
  }
  // Every received line, without its line end.
  virtual void RawData(std::string_view RawData) { (void)RawData; }
  virtual void ListChannel(std::string_view Channel, std::string_view Users, std::string_view Topic) {
    (void)Channel, (void)Users, (void)Topic;
  }
  virtual void WHO(std::string_view Message) { (void)Message; }
  virtual void WHOIS(std::string_view Message) { (void)Message; }
  virtual void WHOWAS(std::string_view Message) { (void)Message; }
  // USERHOST replies.
  virtual void DNS(std::string_view Message) { (void)Message; }
  virtual void NAMES(std::string_view Channel, std::string_view Users) { (void)Channel, (void)Users; }
  virtual void MOTD(std::string_view Message) { (void)Message; }
  // Number is the reply number, or 0 for the server's ERROR line.
  virtual void Error(std::int16_t Number, std::string_view ErrorMessage) { (void)Number, (void)ErrorMessage; }
  virtual void Notice(std::string_view Sender, std::string_view Message) { (void)Sender, (void)Message; }
  // A line that no handler claimed.
  virtual void ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                        std::string_view ThirdPart) {
    (void)Sender, (void)FirstPart, (void)SecondPart, (void)ThirdPart;
  }

  // Beyond the 22 events above: the server connection ended without the host
  // asking (the server closed it, a socket error, or the server's ERROR line).
  // Not raised for Disconnect() or for the close at the start of Connect().
  virtual void ConnectionClosed(std::string_view Reason) { (void)Reason; }

  // A passive (reverse) DCC offer: the sender cannot listen, so it offers
  // port 0 and a Token, and waits for the receiver to listen and answer with
  // the same offer carrying its own address, port and that Token
  // ('DCC SEND <file> <ip> <port> <size> <token>', 'DCC CHAT chat <ip> <port>
  // <token>'). IP is the sender's, often 0.0.0.0. Offers with a port other
  // than 0 (an answer to our own passive offer among them) stay RequestDCC.
  // RequestType is passed by reference; the component does not read it back.
  virtual void PassiveDCC(std::string_view Sender, std::string_view Mask, std::string_view File,
                          std::string_view IP, std::uint64_t FileSize, std::string_view Token,
                          Request& RequestType) {
    (void)Sender, (void)Mask, (void)File, (void)IP, (void)FileSize, (void)Token, (void)RequestType;
  }

  // The SASL login of registration ended, once per connection that asked
  // for it. Number 903: logged in to Account. A failure has Account empty and
  // the server's numeric (902, 904, 905, 906, 907, 908), or 0 when the server
  // never got as far: it offers no SASL, refused the capability, has no
  // capability negotiation, or did not answer in time. Message is the
  // server's text or says which. Registration goes on either way; a host
  // that needs the account calls Disconnect from here.
  virtual void SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) {
    (void)Number, (void)Account, (void)Message;
  }
};

}  // namespace tavlo
