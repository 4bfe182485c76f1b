#pragma once
// One JSON object per line for every event of an iRC component, and for every
// line it sends: the replay tool's output and a bot host's JSON log.
//
//   {"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"hello all"}
//   {"sent":"PONG :hub"}
//
// Keys are the event's parameter names in their declared order, enums are
// written as their member names and numbers as JSON numbers. IRC text is bytes
// of no declared encoding: valid UTF-8 is written as it is, and every other
// byte as the code point of the same value (U+0080 to U+00FF), so a line is
// always valid JSON and plain ASCII and UTF-8 chat reads naturally.
//
// With a tag source, an event raised from a line with IRCv3 tags gets one
// more key, "Tags": an object of the tags' unescaped values (a key sent twice
// keeps its last value). Events of untagged lines have no such key.

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tavlo/irc_events.hpp"
#include "tavlo/message_tags.hpp"

namespace tavlo::programs {

// Appends `bytes` to `out` as a quoted JSON string, following the rules above.
void AppendJsonString(std::string& out, std::string_view bytes);

class JsonEventWriter : public IrcEvents {
 public:
  explicit JsonEventWriter(std::ostream& out) : out_(out) {}

  // Flush the stream after every line (for logs that are read while written).
  void SetFlushEachLine(bool flush) { flushEachLine_ = flush; }

  // Where the tags of the line being handled come from (iRC::Tags).
  void SetTagSource(std::function<std::span<const MessageTag>()> source) { tagSource_ = std::move(source); }

  // A line the component sent, without its CR LF.
  void WriteSent(std::string_view line);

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
  void PassiveDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::string_view Token, Request& RequestType) override;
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
  // Builds one line in line_: Begin, then one Text or Number per key, then End.
  void Begin(std::string_view event);
  void Text(std::string_view key, std::string_view value);
  void Number(std::string_view key, std::int64_t value);
  void Number(std::string_view key, std::uint64_t value);
  void Key(std::string_view key);
  void End();
  void AppendTags();

  std::ostream& out_;
  std::string line_;
  bool flushEachLine_ = false;
  bool eventRecord_ = false;  // the line being built is an event's, which may carry tags
  std::function<std::span<const MessageTag>()> tagSource_;
};

}  // namespace tavlo::programs
