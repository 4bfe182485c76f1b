#pragma once
// Answers one RFC 1413 ident query on port 113 per Start().

#include <string>

#include "platform/services.hpp"
#include "platform/socket.hpp"

namespace tavlo::client {

class IdentResponder final : public platform::SocketEvents {
 public:
  // `realName` is read when a reply is built; `server` is the connection
  // whose ports a query must name to get a USERID reply.
  IdentResponder(platform::Socket& ident, platform::Services& services, const platform::Socket& server,
                 const std::string& realName);

  // Closes the ident socket, waits for it to read closed, and listens on 113.
  // A failure to listen (port taken, no permission) throws to the caller.
  void Start();

  void OnConnectionRequest(std::int32_t requestId) override;
  void OnDataArrival(std::size_t bytesArrived) override;
  void OnSendComplete() override;

 private:
  platform::Socket& ident_;
  platform::Services& services_;
  const platform::Socket& server_;
  const std::string& realName_;
};

}  // namespace tavlo::client
