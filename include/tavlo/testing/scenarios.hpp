#pragma once
// Canned server behaviours, one call each. The ones that shape registration
// are scripts to start a ScriptedServer with:
//
//   tavlo::testing::ScriptedServer server(services, tavlo::testing::scenarios::SaslFails());
//
// and the ones that happen during a session are the server's own calls:
// server.Netsplit({...}), server.Kick(...), server.StopAnsweringPings().

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/testing/scripted_server.hpp"

namespace tavlo::testing::scenarios {

// CAP LS spread over several lines ("CAP * LS * :..."), `perLine` names each.
ServerScript MultiLineCapLs(std::size_t perLine = 2);
// SASL offered and the login refused: 904.
ServerScript SaslFails();
// SASL offered, but not the mechanism the client asks for: CAP LS names
// the ones it takes (sasl=...), and a client that tries another anyway is
// answered 908 (naming them), then 904.
ServerScript SaslMechanismNotOffered(std::vector<std::string> offered = {"SCRAM-SHA-256"});
// The first `connections` connections are throttled: "ERROR :... Throttled:
// Reconnecting too fast ..." and closed once they register.
ServerScript ThrottlesReconnects(unsigned connections = 2);
// `nick` is held by someone else: registering with it is answered 433.
ServerScript NickInUse(std::string nick);
// The server offers the batch capability (for Netsplit inside a BATCH).
ServerScript OffersBatches();
// 005 says CASEMAPPING=<mapping>.
ServerScript CaseMapping(std::string_view mapping);
// The mappings servers announce.
inline constexpr std::array<std::string_view, 4> kCaseMappings = {"ascii", "rfc1459", "strict-rfc1459", "rfc7613"};

}  // namespace tavlo::testing::scenarios
