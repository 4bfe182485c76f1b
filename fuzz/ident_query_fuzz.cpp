// An ident asker that sends anything, in any pieces, and hangs up, fails or
// reconnects at any moment, while the host restarts the responder, even from
// inside the responder's own pump. Whatever happens, each accepted asker gets
// at most one reply, every reply is one well-formed line, and nothing of
// RealName or of the query can start a second line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "client/ident_responder.hpp"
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

bool IsPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// One reply without its CR LF: "a , b : USERID : UNIX : id",
// "a , b : ERROR : NO-USER" or "0 , 0 : ERROR : INVALID-PORT".
void CheckReply(std::string_view reply, std::string_view userId) {
  if (reply.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) Broken("a line break inside a reply");
  if (reply == "0 , 0 : ERROR : INVALID-PORT") return;
  const std::size_t comma = reply.find(" , ");
  const std::size_t colon = reply.find(" : ");
  if (comma == std::string_view::npos || colon == std::string_view::npos || comma > colon) Broken("a reply without its port pair");
  if (!IsPort(reply.substr(0, comma)) || !IsPort(reply.substr(comma + 3, colon - comma - 3))) Broken("a reply port out of range");
  const std::string_view rest = reply.substr(colon + 3);
  if (rest == "ERROR : NO-USER") return;
  if (rest.substr(0, 16) != "USERID : UNIX : " || rest.size() == 16) Broken("neither ERROR nor USERID");
  if (rest.substr(16) != userId) Broken("USERID is not RealName");
}

std::string WithoutLineBreaks(std::string_view name) {
  std::string id;
  for (const char c : name)
    if (c != '\r' && c != '\n' && c != '\0') id.push_back(c);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  FakeServices services;
  auto serverSocket = services.CreateSocket();
  auto identSocket = services.CreateSocket();
  FakeSocket& server = services.Socket(0);
  FakeSocket& ident = services.Socket(1);

  // Our live connection: local port and server port from the input, so some
  // queries name it and get a USERID reply.
  server.SetState(State::Connected);
  server.SetBoundLocalPort(1 + (data[0] | (data[1] << 8)) % 65535);
  server.SetRemotePort(data[2] % 2 ? 6667 : 1 + data[2]);
  const std::size_t nameLength = data[3] % 16;
  if (size < 4 + nameLength) return 0;
  std::string realName(reinterpret_cast<const char*>(data + 4), nameLength);
  const std::string_view script(reinterpret_cast<const char*>(data + 4 + nameLength), size - 4 - nameLength);

  tavlo::client::IdentResponder responder(ident, services, server, realName);
  ident.SetEvents(&responder);
  bool restartInPump = false;
  services.onPump = [&] {
    if (!restartInPump) return;
    restartInPump = false;
    responder.Start();
  };
  responder.Start();

  std::int32_t nextRequest = 1;
  std::size_t at = 0;
  while (at < script.size()) {
    const auto op = static_cast<std::uint8_t>(script[at++]);
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {  // the asker sends a piece of its query
        const std::size_t length = std::min<std::size_t>((op >> 3) + 1, script.size() - at);
        ident.Arrive(script.substr(at, length));
        at += length;
        break;
      }
      case 3:
        ident.RequestConnection(nextRequest++);
        break;
      case 4:
        if (ident.State() == State::Connected) ident.PeerClose();
        break;
      case 5:
        ident.Fail(104, "Connection reset by peer");
        break;
      case 6:
        if (op & 8)
          restartInPump = true;  // the next pump, inside an answer, restarts the responder
        else
          responder.Start();
        break;
      case 7:
        ident.ReportSendComplete();
        break;
    }
  }

  // Every reply, in order; each accepted asker gets one at most.
  std::size_t accepts = 0;
  for (const std::string& call : ident.calls)
    if (call.rfind("Accept ", 0) == 0) ++accepts;
  const std::string userId = WithoutLineBreaks(realName);
  std::size_t replies = 0;
  std::string_view sent = ident.sent;
  while (!sent.empty()) {
    const std::size_t end = sent.find("\r\n");
    if (end == std::string_view::npos) Broken("a reply without its line end");
    CheckReply(sent.substr(0, end), userId);
    sent.remove_prefix(end + 2);
    ++replies;
  }
  if (replies > accepts) Broken("more replies than askers");

  // The reply rules alone, on the whole script as one query.
  const std::string reply = tavlo::client::IdentResponder::Reply(script, server, realName);
  if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) Broken("Reply without CR LF");
  CheckReply(std::string_view(reply).substr(0, reply.size() - 2), userId);
  return 0;
}
