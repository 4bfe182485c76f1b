#include "recording_events.hpp"

namespace tavlo::testing {

std::vector<std::string> RecordingEvents::Take() {
  std::vector<std::string> out;
  out.swap(events);
  return out;
}

std::string RecordingEvents::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out.push_back('^');
      out.push_back(static_cast<char>('@' + byte));
    } else if (byte == 0x7F) {
      out.append("^?");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string RecordingEvents::Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '^' && next >= '@' && next <= '_') {
      out.push_back(static_cast<char>(next - '@'));
      ++i;
    } else if (text[i] == '^' && next == '?') {
      out.push_back('\x7F');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void RecordingEvents::Record(std::string_view name, std::initializer_list<std::string_view> arguments) {
  std::string record(name);
  record.push_back('(');
  bool first = true;
  for (const std::string_view argument : arguments) {
    if (!first) record.push_back('|');
    first = false;
    record.append(Escape(argument));
  }
  record.push_back(')');
  if (ignored.find(name) == ignored.end()) events.push_back(record);
  if (onEvent) onEvent(record);
}

void RecordingEvents::Connected() { Record("Connected", {}); }

void RecordingEvents::PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Record("PrivateChat", {Sender, Mask, Message});
}

void RecordingEvents::ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                                  std::string_view Message) {
  Record("ChannelChat", {Sender, Mask, Channel, Message});
}

void RecordingEvents::CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Record("CTCP", {Sender, Mask, Message});
}

void RecordingEvents::NickAction(std::string_view Sender, std::string_view Channel, std::string_view Message) {
  Record("NickAction", {Sender, Channel, Message});
}

void RecordingEvents::Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) {
  Record("Disconnect", {Nick, Mask, Message});
}

void RecordingEvents::Part(std::string_view Nick, std::string_view Mask, std::string_view Channel,
                           std::string_view Message) {
  Record("Part", {Nick, Mask, Channel, Message});
}

void RecordingEvents::Join(std::string_view Nick, std::string_view Mask, std::string_view Channel) {
  Record("Join", {Nick, Mask, Channel});
}

void RecordingEvents::ModeStatus(std::string_view Sender, std::string_view Mask, std::string_view Receiver,
                                 std::string_view Channel, std::string_view Mode, tavlo::Mode TheMode) {
  Record("ModeStatus", {Sender, Mask, Receiver, Channel, Mode, ToString(TheMode)});
}

void RecordingEvents::ChannelStatus(std::string_view Channel, std::string_view ChanStatus, Status TheStatus) {
  Record("ChannelStatus", {Channel, ChanStatus, ToString(TheStatus)});
}

void RecordingEvents::RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File,
                                 std::string_view IP, std::uint64_t FileSize, std::uint16_t RemotePort,
                                 Request& RequestType) {
  const std::string size = std::to_string(FileSize);
  const std::string port = std::to_string(RemotePort);
  Record("RequestDCC", {Sender, Mask, File, IP, size, port, ToString(RequestType)});
  if (requestTypeReply) RequestType = *requestTypeReply;
}

void RecordingEvents::RawData(std::string_view RawData) { Record("RawData", {RawData}); }

void RecordingEvents::ListChannel(std::string_view Channel, std::string_view Users, std::string_view Topic) {
  Record("ListChannel", {Channel, Users, Topic});
}

void RecordingEvents::WHO(std::string_view Message) { Record("WHO", {Message}); }
void RecordingEvents::WHOIS(std::string_view Message) { Record("WHOIS", {Message}); }
void RecordingEvents::WHOWAS(std::string_view Message) { Record("WHOWAS", {Message}); }
void RecordingEvents::DNS(std::string_view Message) { Record("DNS", {Message}); }

void RecordingEvents::NAMES(std::string_view Channel, std::string_view Users) {
  Record("NAMES", {Channel, Users});
}

void RecordingEvents::MOTD(std::string_view Message) { Record("MOTD", {Message}); }

void RecordingEvents::Error(std::int16_t Number, std::string_view ErrorMessage) {
  Record("Error", {std::to_string(Number), ErrorMessage});
}

void RecordingEvents::Notice(std::string_view Sender, std::string_view Message) {
  Record("Notice", {Sender, Message});
}

void RecordingEvents::ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                               std::string_view ThirdPart) {
  Record("ReadData", {Sender, FirstPart, SecondPart, ThirdPart});
}

void RecordingEvents::ConnectionClosed(std::string_view Reason) { Record("ConnectionClosed", {Reason}); }

void RecordingEvents::SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) {
  const std::string number = std::to_string(Number);
  Record("SaslResult", {number, Account, Message});
}

}  // namespace tavlo::testing
