// The ident responder: one query connection per Start(), one reply, close.
#include "convert/line_end.hpp"
#include "client/ident_responder.hpp"

#include <optional>
#include <system_error>

#include "convert/ascii_text.hpp"
#include "convert/decimal_number.hpp"

namespace tavlo::client {
namespace {

std::string_view TrimBlanks(std::string_view text) { return convert::Trim(text, " \t"); }

// A TCP port as RFC 1413 allows it: decimal digits only, 1-65535.
std::optional<std::uint16_t> ReadPort(std::string_view text) {
  const auto port = convert::ParseDecimal<std::uint16_t>(TrimBlanks(text));
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::string UserId(std::string_view realName) {
  std::string id;
  id.reserve(realName.size());
  for (const char c : realName)
    if (c != '\r' && c != '\n' && c != '\0') id.push_back(c);
  return id;
}

}  // namespace

IdentResponder::IdentResponder(platform::Socket& ident, platform::Services& services,
                               const platform::Socket& server, const std::string& realName)
    : ident_(ident), services_(services), server_(server), realName_(realName) {}

std::string IdentResponder::Reply(std::string_view query, const platform::Socket& server,
                                  std::string_view realName) {
  const std::size_t comma = query.find(',');
  std::optional<std::uint16_t> ourPort, theirPort;
  if (comma != std::string_view::npos) {
    ourPort = ReadPort(query.substr(0, comma));
    theirPort = ReadPort(query.substr(comma + 1));  // a second comma fails here
  }
  if (!ourPort || !theirPort) return "0 , 0 : ERROR : INVALID-PORT\r\n";

  std::string reply = std::to_string(*ourPort) + " , " + std::to_string(*theirPort);
  const std::string id = UserId(realName);
  // Only the connection we made is ours to vouch for; any other pair would
  // let anyone learn our name for connections that are not ours.
  const bool ours = server.State() == platform::SocketState::Connected && server.LocalPort() == *ourPort &&
                    server.RemotePort() == *theirPort;
  if (ours && !id.empty())
    reply.append(" : USERID : UNIX : ").append(id);
  else
    reply.append(" : ERROR : NO-USER");
  reply.append("\r\n");
  return reply;
}

void IdentResponder::Start() {
  ++generation_;
  phase_ = Phase::Idle;
  query_.clear();
  ident_.Close();
  while (ident_.State() != platform::SocketState::Closed) services_.Pump();
  ident_.SetLocalPort(113);
  ident_.Listen();
  phase_ = Phase::Listening;
}

void IdentResponder::OnConnectionRequest(std::int32_t requestId) {
  // One asker per Start(): later requests are left for the socket service to
  // turn away.
  if (phase_ != Phase::Listening) return;
  phase_ = Phase::Reading;
  query_.clear();
  ident_.Close();
  try {
    ident_.Accept(requestId);
  } catch (const std::system_error&) {
    // The asker went away before we took it; nothing listens until the next
    // Start(), as after any answered query.
    Finish();
  }
}

void IdentResponder::OnDataArrival(std::size_t) {
  if (phase_ != Phase::Reading) return;
  ident_.GetData(arrival_);
  const std::size_t end = convert::FindLineEnd(arrival_);
  const std::string_view piece = std::string_view(arrival_).substr(0, end);
  const std::size_t room = kMaxQuery - query_.size();
  if (piece.size() > room) {
    Answer({});  // too long to be a query: INVALID-PORT
    return;
  }
  query_.append(piece);
  if (end != std::string::npos) Answer(query_);
}

void IdentResponder::Answer(std::string_view query) {
  const std::string reply = Reply(query, server_, realName_);
  phase_ = Phase::Replied;
  const std::uint64_t generation = generation_;
  if (ident_.State() == platform::SocketState::Connected) ident_.SendData(reply);
  query_.clear();
  query_.shrink_to_fit();
  // Let the reply start on its way; Close still sends what is queued.
  const std::weak_ptr<void> life = life_;
  services_.Pump();
  // A host handler inside that pump may have destroyed the component, or
  // called Connect, which put a new listener on the socket: leave it be.
  if (!life.expired() && generation == generation_) Finish();
}

void IdentResponder::Finish() {
  phase_ = Phase::Idle;
  ident_.Close();
}

void IdentResponder::OnSendComplete() {
  if (phase_ == Phase::Reading || phase_ == Phase::Replied) Finish();
}

// An asker that hangs up or fails is done with; closing frees the connection
// now instead of at the next Start().
void IdentResponder::OnClose() {
  if (phase_ == Phase::Reading || phase_ == Phase::Replied) Finish();
}

void IdentResponder::OnError(const platform::SocketError&) {
  if (phase_ != Phase::Idle) Finish();
}

}  // namespace tavlo::client
