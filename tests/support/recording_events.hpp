#pragma once
// An IrcEvents sink that writes down every event as one readable line:
//   ChannelChat(alice|ali@host1|#room|hello all)
//   ModeStatus(bob|b@host2|alice|#room|+o|ModeForNick)
//   RequestDCC(bob|b@h|report.txt|10.0.0.1|1024|4000|DCC_RECV)
//   Error(433|* me Nickname is already in use)
//   Connected()
// Arguments are joined with '|' in declaration order; numbers are decimal,
// enums by their member name. Control bytes are written in caret notation
// (the CTCP marker 0x01 as ^A, NUL as ^@, DEL as ^?) so that test tables stay
// legible; every other byte is written as it is.

#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc_events.hpp"

namespace tavlo::testing {

class RecordingEvents : public IrcEvents {
 public:
  // Every event not ignored, in the order raised.
  std::vector<std::string> events;
  // Names of events that are not written down (for example {"RawData"}).
  std::set<std::string, std::less<>> ignored;
  // Called after each event is written down (ignored ones included), with
  // the record; lets a test call back into the component from a handler.
  std::function<void(const std::string& record)> onEvent;
  // When set, a RequestDCC handler writes this into its RequestType.
  std::optional<Request> requestTypeReply;

  RecordingEvents() = default;
  explicit RecordingEvents(std::initializer_list<std::string> ignoredNames) : ignored(ignoredNames) {}

  // The records so far, and forgets them.
  std::vector<std::string> Take();

  // One argument as it appears in a record (caret notation for control bytes).
  static std::string Escape(std::string_view text);
  // The reverse, for writing input lines in the same notation: "^A" becomes
  // the byte 0x01 ("^@" NUL ... "^_" 0x1F, "^?" DEL). A '^' before any other
  // character stays as it is.
  static std::string Unescape(std::string_view text);

  void Connected() override;
  void PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) override;
  void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                   std::string_view Message) override;
  void CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) override;
  void NickAction(std::string_view Sender, std::string_view Channel, std::string_view Message) override;
  void Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) override;
  void Part(std::string_view Nick, std::string_view Mask, std::string_view Channel,
            std::string_view Message) override;
  void Join(std::string_view Nick, std::string_view Mask, std::string_view Channel) override;
  void ModeStatus(std::string_view Sender, std::string_view Mask, std::string_view Receiver,
                  std::string_view Channel, std::string_view Mode, tavlo::Mode TheMode) override;
  void ChannelStatus(std::string_view Channel, std::string_view ChanStatus, Status TheStatus) override;
  void RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) override;
  void RawData(std::string_view RawData) override;
  void ListChannel(std::string_view Channel, std::string_view Users, std::string_view Topic) override;
  void WHO(std::string_view Message) override;
  void WHOIS(std::string_view Message) override;
  void WHOWAS(std::string_view Message) override;
  void DNS(std::string_view Message) override;
  void NAMES(std::string_view Channel, std::string_view Users) override;
  void MOTD(std::string_view Message) override;
  void Error(std::int16_t Number, std::string_view ErrorMessage) override;
  void Notice(std::string_view Sender, std::string_view Message) override;
  void ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                std::string_view ThirdPart) override;
  void ConnectionClosed(std::string_view Reason) override;
  void SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) override;

 private:
  void Record(std::string_view name, std::initializer_list<std::string_view> arguments);
};

}  // namespace tavlo::testing
