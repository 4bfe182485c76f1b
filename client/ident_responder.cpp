// Minimal listener start; the query handling lands with the ident work.
#include "client/ident_responder.hpp"

namespace tavlo::client {

IdentResponder::IdentResponder(platform::Socket& ident, platform::Services& services,
                               const platform::Socket& server, const std::string& realName)
    : ident_(ident), services_(services), server_(server), realName_(realName) {}

void IdentResponder::Start() {
  ident_.Close();
  while (ident_.State() != platform::SocketState::Closed) services_.Pump();
  ident_.SetLocalPort(113);
  ident_.Listen();
}

void IdentResponder::OnConnectionRequest(std::int32_t) {}
void IdentResponder::OnDataArrival(std::size_t) {}
void IdentResponder::OnSendComplete() {}

}  // namespace tavlo::client
