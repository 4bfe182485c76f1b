#pragma once
// Answers one RFC 1413 ident query on port 113 per Start().
//
// A query is "<port-on-server> , <port-on-client>" (our port, the asker's
// port), spaces or tabs allowed around either number, ending with CR, LF or
// both; it may come in pieces. Replies, each ending with CR LF:
//   "a , b : USERID : UNIX : <RealName>"  the pair is our live server
//                                         connection (a = its local port,
//                                         b = the server's port) and
//                                         RealName is not empty;
//   "a , b : ERROR : NO-USER"             any other pair of ports;
//   "0 , 0 : ERROR : INVALID-PORT"        a query that is not a pair of ports
//                                         1-65535, or more than kMaxQuery
//                                         bytes without a line end.
// The ports are repeated in plain decimal as "a , b" whatever spacing the
// asker used; a malformed query has no pair to repeat, hence "0 , 0".
// RealName is read when the reply is built, with CR, LF and NUL removed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"

namespace tavlo::client {

class IdentResponder final : public platform::SocketEvents {
 public:
  // An ident query is two numbers; anything this long without a line end is
  // not one, and holding more would let an asker grow our memory.
  static constexpr std::size_t kMaxQuery = 1000;

  // `realName` is read when a reply is built; `server` is the connection
  // whose ports a query must name to get a USERID reply.
  IdentResponder(platform::Socket& ident, platform::Services& services, const platform::Socket& server,
                 const std::string& realName);

  // Closes the ident socket (ending any query connection still open), waits
  // for it to read closed, and listens on 113 for one asker. A failure to
  // listen (port taken, no permission) throws to the caller.
  void Start();

  void OnConnectionRequest(std::int32_t requestId) override;
  void OnDataArrival(std::size_t bytesArrived) override;
  void OnSendComplete() override;
  void OnClose() override;
  void OnError(const platform::SocketError& error) override;

  // The reply to one query line (without its line end), as it goes on the
  // wire. Public so that the reply rules can be tested on their own.
  static std::string Reply(std::string_view query, const platform::Socket& server, std::string_view realName);

 private:
  enum class Phase { Idle, Listening, Reading, Replied };

  void Answer(std::string_view query);
  void Finish();

  platform::Socket& ident_;
  platform::Services& services_;
  const platform::Socket& server_;
  const std::string& realName_;

  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // expires with the responder
  Phase phase_ = Phase::Idle;
  // Bumped by every Start(), so an exchange that pumps can tell that a new
  // listener replaced it meanwhile.
  std::uint64_t generation_ = 0;
  std::string query_;    // the line so far, at most kMaxQuery bytes
  std::string arrival_;  // reused buffer for GetData
};

}  // namespace tavlo::client
