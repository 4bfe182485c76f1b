// DCC offers as a stranger can write them, through the whole receive path,
// to a host that takes every offer it is given and opens a DCC component
// with its values. Each offer line raises at most one event; an offer that
// is believed carries a real address and values the DCC component
// takes without complaint; a mangled one is shown as CTCP or not at all.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/dcc.hpp"
#include "fake_socket.hpp"

namespace {

namespace State = tavlo::platform::SocketState;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;

// Says which rule broke before stopping, so a crash report explains itself.
[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  __builtin_trap();
}

// Four decimal numbers 0-255 without leading zeros, as LongToAddress writes them.
bool IsDottedQuad(std::string_view ip) {
  int parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    const std::size_t dot = ip.find('.', at);
    const std::string_view part = ip.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    unsigned value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4 && ip.find('.', at) == std::string_view::npos;
}

// What an offer may name: a dotted IPv4 address made from its number, or an
// IPv6 address given as text.
bool IsAddress(std::string_view ip) {
  if (IsDottedQuad(ip)) return true;
  if (ip.find(':') == std::string_view::npos || ip.size() >= INET6_ADDRSTRLEN) return false;
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, std::string(ip).c_str(), &parsed) == 1;
}

// Takes every offer: opens a DCC component with its values, as a host that
// trusts the component to cope, and plays a short peer on it.
struct AcceptingHost : tavlo::IrcEvents {
  FakeServices* services = nullptr;
  std::string_view line;  // the line being dispatched
  int events = 0;         // events other than RawData for this line
  std::uint8_t choice = 0;

  void RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::uint16_t RemotePort, tavlo::Request& RequestType) override {
    ++events;
    if (!IsAddress(IP)) Broken("IP is not an address");
    const bool chat = RequestType == tavlo::Request::DCC_CHAT;
    if (chat && (!File.empty() || FileSize != 0)) Broken("a chat offer with a file");
    if (File.find('\x01') != std::string_view::npos || line.find(File) == std::string_view::npos) Broken("File is not taken from the offer");
    if (Sender != "peer" || Mask != "p@host.test") Broken("wrong sender");
    // The host may answer through the reference; nothing reads it back.
    RequestType = chat ? tavlo::Request::DCC_RECV : tavlo::Request::DCC_CHAT;

    const std::size_t index = services->SocketCount();
    tavlo::DCC dcc(*services);
    FakeSocket& socket = services->Socket(index);
    dcc.SetDCCType(choice % 3);
    if (chat)
      dcc.AcceptChatDCC(IP, RemotePort);
    else
      dcc.AcceptSendDCC(IP, RemotePort, FileSize, File);
    const std::string expected = "Connect " + std::string(IP) + " " + std::to_string(RemotePort);
    if (socket.calls.empty() || socket.calls.back() != expected) Broken("DCC did not connect where the offer said");
    if (!chat && (dcc.FileName() != File || dcc.FileSize() != FileSize)) Broken("DCC did not keep the offered file");
    socket.CompleteConnect();
    socket.Arrive(File);
    dcc.SendChat(File);
    dcc.DCCSend(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(File.data()), File.size()));
    if (choice & 4) socket.ReportSendComplete();
    socket.PeerClose();
  }
  void CTCP(std::string_view, std::string_view, std::string_view) override { ++events; }
  void PrivateChat(std::string_view, std::string_view, std::string_view) override { ++events; }
  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view) override { ++events; }
  void NickAction(std::string_view, std::string_view, std::string_view) override { ++events; }
  void ReadData(std::string_view, std::string_view, std::string_view, std::string_view) override { ++events; }
  void RawData(std::string_view RawData) override {
    if (events > 1) Broken("one line raised more than one event");
    events = 0;
    line = RawData;
  }
};

// How an offer starts, picked by its first byte: the forms clients send, in
// both cases, with a quoted name, and forms that are not offers at all.
constexpr std::string_view kOpenings[] = {
    "DCC SEND ", "DCC CHAT chat ", "DCC SEND \"", "dcc send ", "DCC Chat ", "DCC RESUME ", "DCC ", "DCC SEND  ",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeServices services;
  AcceptingHost host;
  host.services = &services;
  tavlo::iRC irc(services, &host);
  irc.SetNick("me");
  FakeSocket& server = services.Socket(0);
  server.SetState(State::Connected);

  // The input is a list of offer bodies separated by LF; line breaks inside
  // a body would make it another line, which the receive path target covers.
  std::string stream;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    if (end > at) {
      const auto head = data[at];
      std::string body;
      for (std::size_t i = at + 1; i < end; ++i)
        if (data[i] != '\r') body.push_back(static_cast<char>(data[i]));
      stream.append(":peer!p@host.test PRIVMSG ").append(head & 8 ? "#room" : "me").append(" :\x01");
      stream.append(kOpenings[head % std::size(kOpenings)]).append(body);
      if (!(head & 16)) stream.push_back('\x01');
      stream.append(head & 32 ? "\n" : "\r\n");
      host.choice = static_cast<std::uint8_t>(head >> 5);
    }
    at = end + 1;
  }
  // In a few large arrivals, and once more split in two anywhere.
  server.Arrive(stream);
  const std::size_t split = size == 0 ? 0 : data[0] % (stream.size() + 1);
  server.Arrive(std::string_view(stream).substr(0, split));
  server.Arrive(std::string_view(stream).substr(split));
  server.Arrive("PING :end\r\n");
  if (host.events > 1) Broken("one line raised more than one event");
  if (server.SentLines().empty() || server.SentLines().back() != "PONG :end") Broken("the component stopped answering");
  return 0;
}
