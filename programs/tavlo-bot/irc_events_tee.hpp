#pragma once
// Hands each iRC event to the log first and then to the bot, so a reply the
// bot sends is logged after the event that caused it.

#include <string>

#include "programs/tavlo-bot/login.hpp"
#include "tavlo/irc_events.hpp"

namespace tavlo::bot {

class IrcEventsTee final : public IrcEvents {
 public:
  IrcEventsTee(IrcEvents& first, IrcEvents& second) : first_(first), second_(second) {}

  void Connected() override {
    first_.Connected();
    second_.Connected();
  }
  void PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) override {
    first_.PrivateChat(Sender, Mask, Message);
    second_.PrivateChat(Sender, Mask, Message);
  }
  void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                   std::string_view Message) override {
    first_.ChannelChat(Sender, Mask, Channel, Message);
    second_.ChannelChat(Sender, Mask, Channel, Message);
  }
  void CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) override {
    first_.CTCP(Sender, Mask, Message);
    second_.CTCP(Sender, Mask, Message);
  }
  void NickAction(std::string_view Sender, std::string_view Channel, std::string_view Message) override {
    first_.NickAction(Sender, Channel, Message);
    second_.NickAction(Sender, Channel, Message);
  }
  void Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) override {
    first_.Disconnect(Nick, Mask, Message);
    second_.Disconnect(Nick, Mask, Message);
  }
  void Part(std::string_view Nick, std::string_view Mask, std::string_view Channel,
            std::string_view Message) override {
    first_.Part(Nick, Mask, Channel, Message);
    second_.Part(Nick, Mask, Channel, Message);
  }
  void Join(std::string_view Nick, std::string_view Mask, std::string_view Channel) override {
    first_.Join(Nick, Mask, Channel);
    second_.Join(Nick, Mask, Channel);
  }
  void ModeStatus(std::string_view Sender, std::string_view Mask, std::string_view Receiver,
                  std::string_view Channel, std::string_view Mode, tavlo::Mode TheMode) override {
    first_.ModeStatus(Sender, Mask, Receiver, Channel, Mode, TheMode);
    second_.ModeStatus(Sender, Mask, Receiver, Channel, Mode, TheMode);
  }
  void ChannelStatus(std::string_view Channel, std::string_view ChanStatus, Status TheStatus) override {
    first_.ChannelStatus(Channel, ChanStatus, TheStatus);
    second_.ChannelStatus(Channel, ChanStatus, TheStatus);
  }
  void RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) override {
    first_.RequestDCC(Sender, Mask, File, IP, FileSize, RemotePort, RequestType);
    second_.RequestDCC(Sender, Mask, File, IP, FileSize, RemotePort, RequestType);
  }
  void PassiveDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::string_view Token, Request& RequestType) override {
    first_.PassiveDCC(Sender, Mask, File, IP, FileSize, Token, RequestType);
    second_.PassiveDCC(Sender, Mask, File, IP, FileSize, Token, RequestType);
  }
  // The log sees a server's AUTHENTICATE without its payload.
  void RawData(std::string_view RawData) override {
    first_.RawData(RedactForLog(RawData, scratch_));
    second_.RawData(RawData);
  }
  void ListChannel(std::string_view Channel, std::string_view Users, std::string_view Topic) override {
    first_.ListChannel(Channel, Users, Topic);
    second_.ListChannel(Channel, Users, Topic);
  }
  void WHO(std::string_view Message) override {
    first_.WHO(Message);
    second_.WHO(Message);
  }
  void WHOIS(std::string_view Message) override {
    first_.WHOIS(Message);
    second_.WHOIS(Message);
  }
  void WHOWAS(std::string_view Message) override {
    first_.WHOWAS(Message);
    second_.WHOWAS(Message);
  }
  void DNS(std::string_view Message) override {
    first_.DNS(Message);
    second_.DNS(Message);
  }
  void NAMES(std::string_view Channel, std::string_view Users) override {
    first_.NAMES(Channel, Users);
    second_.NAMES(Channel, Users);
  }
  void MOTD(std::string_view Message) override {
    first_.MOTD(Message);
    second_.MOTD(Message);
  }
  void Error(std::int16_t Number, std::string_view ErrorMessage) override {
    first_.Error(Number, ErrorMessage);
    second_.Error(Number, ErrorMessage);
  }
  void Notice(std::string_view Sender, std::string_view Message) override {
    first_.Notice(Sender, Message);
    second_.Notice(Sender, Message);
  }
  void ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                std::string_view ThirdPart) override {
    first_.ReadData(Sender, FirstPart, SecondPart, ThirdPart);
    second_.ReadData(Sender, FirstPart, SecondPart, ThirdPart);
  }
  void ConnectionClosed(std::string_view Reason) override {
    first_.ConnectionClosed(Reason);
    second_.ConnectionClosed(Reason);
  }
  void SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) override {
    first_.SaslResult(Number, Account, Message);
    second_.SaslResult(Number, Account, Message);
  }

 private:
  IrcEvents& first_;
  std::string scratch_;
  IrcEvents& second_;
};

}  // namespace tavlo::bot
