#include "programs/common/json_event_writer.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "programs/common/utf8.hpp"

namespace tavlo::programs {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned int codePoint) {
  out.append("\\u00");
  out.push_back(kHex[(codePoint >> 4) & 0xF]);
  out.push_back(kHex[codePoint & 0xF]);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < size) {
    // Most chat is plain ASCII: copy runs of it in one go.
    std::size_t run = i;
    while (run < size && data[run] >= 0x20 && data[run] < 0x7F && data[run] != '"' && data[run] != '\\') ++run;
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      if (i == size) break;
    }
    const unsigned char c = data[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: AppendEscape(out, c); break;  // other controls (the CTCP marker) and DEL
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes, i);
    if (length == 0) {
      AppendEscape(out, c);
      ++i;
    } else {
      out.append(bytes.data() + i, length);
      i += length;
    }
  }
  out.push_back('"');
}

void JsonEventWriter::Begin(std::string_view event) {
  eventRecord_ = true;
  line_.clear();
  line_.append("{\"event\":");
  AppendJsonString(line_, event);
}

void JsonEventWriter::Key(std::string_view key) {
  line_.push_back(',');
  AppendJsonString(line_, key);
  line_.push_back(':');
}

void JsonEventWriter::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(line_, value);
}

void JsonEventWriter::Number(std::string_view key, std::int64_t value) {
  Key(key);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void JsonEventWriter::Number(std::string_view key, std::uint64_t value) {
  Key(key);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void JsonEventWriter::AppendTags() {
  const std::span<const MessageTag> tags = tagSource_();
  if (tags.empty()) return;
  // The last of equal keys wins, and the keys stay in the order sent: sort
  // positions by key (stable), keep each key's last, then restore the order.
  std::vector<std::size_t> order(tags.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tags[a].Key < tags[b].Key; });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || tags[order[i + 1]].Key != tags[order[i]].Key) kept.push_back(order[i]);
  std::sort(kept.begin(), kept.end());
  line_.append(",\"Tags\":{");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line_.push_back(',');
    AppendJsonString(line_, tags[kept[i]].Key);
    line_.push_back(':');
    AppendJsonString(line_, tags[kept[i]].Value);
  }
  line_.push_back('}');
}

void JsonEventWriter::End() {
  if (eventRecord_ && tagSource_) AppendTags();
  eventRecord_ = false;
  line_.append("}\n");
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  if (flushEachLine_) out_.flush();
}

void JsonEventWriter::WriteSent(std::string_view line) {
  eventRecord_ = false;
  line_.clear();
  line_.append("{\"sent\":");
  AppendJsonString(line_, line);
  End();
}

void JsonEventWriter::Connected() {
  Begin("Connected");
  End();
}

void JsonEventWriter::PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Begin("PrivateChat");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("Message", Message);
  End();
}

void JsonEventWriter::ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                                  std::string_view Message) {
  Begin("ChannelChat");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("Channel", Channel);
  Text("Message", Message);
  End();
}

void JsonEventWriter::CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Begin("CTCP");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("Message", Message);
  End();
}

void JsonEventWriter::NickAction(std::string_view Sender, std::string_view Channel, std::string_view Message) {
  Begin("NickAction");
  Text("Sender", Sender);
  Text("Channel", Channel);
  Text("Message", Message);
  End();
}

void JsonEventWriter::Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) {
  Begin("Disconnect");
  Text("Nick", Nick);
  Text("Mask", Mask);
  Text("Message", Message);
  End();
}

void JsonEventWriter::Part(std::string_view Nick, std::string_view Mask, std::string_view Channel,
                           std::string_view Message) {
  Begin("Part");
  Text("Nick", Nick);
  Text("Mask", Mask);
  Text("Channel", Channel);
  Text("Message", Message);
  End();
}

void JsonEventWriter::Join(std::string_view Nick, std::string_view Mask, std::string_view Channel) {
  Begin("Join");
  Text("Nick", Nick);
  Text("Mask", Mask);
  Text("Channel", Channel);
  End();
}

void JsonEventWriter::ModeStatus(std::string_view Sender, std::string_view Mask, std::string_view Receiver,
                                 std::string_view Channel, std::string_view Mode, tavlo::Mode TheMode) {
  Begin("ModeStatus");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("Receiver", Receiver);
  Text("Channel", Channel);
  Text("Mode", Mode);
  Text("TheMode", ToString(TheMode));
  End();
}

void JsonEventWriter::ChannelStatus(std::string_view Channel, std::string_view ChanStatus, Status TheStatus) {
  Begin("ChannelStatus");
  Text("Channel", Channel);
  Text("ChanStatus", ChanStatus);
  Text("TheStatus", ToString(TheStatus));
  End();
}

void JsonEventWriter::RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File,
                                 std::string_view IP, std::uint64_t FileSize, std::uint16_t RemotePort,
                                 Request& RequestType) {
  Begin("RequestDCC");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("File", File);
  Text("IP", IP);
  Number("FileSize", FileSize);
  Number("RemotePort", static_cast<std::uint64_t>(RemotePort));
  Text("RequestType", ToString(RequestType));
  End();
}

void JsonEventWriter::PassiveDCC(std::string_view Sender, std::string_view Mask, std::string_view File,
                                 std::string_view IP, std::uint64_t FileSize, std::string_view Token,
                                 Request& RequestType) {
  Begin("PassiveDCC");
  Text("Sender", Sender);
  Text("Mask", Mask);
  Text("File", File);
  Text("IP", IP);
  Number("FileSize", FileSize);
  Text("Token", Token);
  Text("RequestType", ToString(RequestType));
  End();
}

void JsonEventWriter::RawData(std::string_view RawData) {
  Begin("RawData");
  Text("RawData", RawData);
  End();
}

void JsonEventWriter::ListChannel(std::string_view Channel, std::string_view Users, std::string_view Topic) {
  Begin("ListChannel");
  Text("Channel", Channel);
  Text("Users", Users);
  Text("Topic", Topic);
  End();
}

void JsonEventWriter::WHO(std::string_view Message) {
  Begin("WHO");
  Text("Message", Message);
  End();
}

void JsonEventWriter::WHOIS(std::string_view Message) {
  Begin("WHOIS");
  Text("Message", Message);
  End();
}

void JsonEventWriter::WHOWAS(std::string_view Message) {
  Begin("WHOWAS");
  Text("Message", Message);
  End();
}

void JsonEventWriter::DNS(std::string_view Message) {
  Begin("DNS");
  Text("Message", Message);
  End();
}

void JsonEventWriter::NAMES(std::string_view Channel, std::string_view Users) {
  Begin("NAMES");
  Text("Channel", Channel);
  Text("Users", Users);
  End();
}

void JsonEventWriter::MOTD(std::string_view Message) {
  Begin("MOTD");
  Text("Message", Message);
  End();
}

void JsonEventWriter::Error(std::int16_t Number, std::string_view ErrorMessage) {
  Begin("Error");
  this->Number("Number", static_cast<std::int64_t>(Number));
  Text("ErrorMessage", ErrorMessage);
  End();
}

void JsonEventWriter::Notice(std::string_view Sender, std::string_view Message) {
  Begin("Notice");
  Text("Sender", Sender);
  Text("Message", Message);
  End();
}

void JsonEventWriter::ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                               std::string_view ThirdPart) {
  Begin("ReadData");
  Text("Sender", Sender);
  Text("FirstPart", FirstPart);
  Text("SecondPart", SecondPart);
  Text("ThirdPart", ThirdPart);
  End();
}

void JsonEventWriter::ConnectionClosed(std::string_view Reason) {
  Begin("ConnectionClosed");
  Text("Reason", Reason);
  End();
}

void JsonEventWriter::SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) {
  Begin("SaslResult");
  this->Number("Number", std::int64_t{Number});
  Text("Account", Account);
  Text("Message", Message);
  End();
}

}  // namespace tavlo::programs
