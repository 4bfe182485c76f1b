/*
 * Builds a ServerScript for one situation each: every function starts from the defaults and
 * changes just the fields that situation needs, for ScriptedServer to act out.
 */
#include "tavlo/testing/scenarios.hpp"

#include <algorithm>

namespace tavlo::testing::scenarios {

// With perLine 4 the 15 capabilities go out as lines of 4, 4, 4 and 3; 0 puts them on one line.
ServerScript MultiLineCapLs(std::size_t perLine) {
  ServerScript script;
  script.capabilities = {"account-notify", "away-notify", "batch",       "cap-notify",   "chghost",
                         "echo-message",   "extended-join", "invite-notify", "labeled-response", "message-tags",
                         "multi-prefix",   "sasl=PLAIN,EXTERNAL", "server-time", "setname",  "userhost-in-names"};
  script.capabilitiesPerLine = perLine;
  return script;
}

ServerScript SaslFails() {
  ServerScript script;
  script.capabilities = {"sasl=PLAIN,EXTERNAL"};
  script.sasl = SaslAnswer::Fail;
  return script;
}

ServerScript SaslMechanismNotOffered(std::vector<std::string> offered) {
  ServerScript script;
  std::string list;
  for (const std::string& mechanism : offered) list.append(list.empty() ? "" : ",").append(mechanism);
  // The announced value and the mechanisms accepted later come from the same list, so the two
  // agree.
  script.capabilities = {"sasl=" + list};
  script.saslMechanisms = std::move(offered);
  return script;
}

ServerScript ThrottlesReconnects(unsigned connections) {
  ServerScript script;
  script.throttledConnections = connections;
  return script;
}

ServerScript NickInUse(std::string nick) {
  ServerScript script;
  script.nicksInUse.push_back(std::move(nick));
  return script;
}

ServerScript OffersBatches() {
  ServerScript script;
  script.capabilities = {"batch", "message-tags"};
  return script;
}

ServerScript CaseMapping(std::string_view mapping) {
  ServerScript script;
  // A token is replaced, not added: with no CASEMAPPING token among the defaults, the script stays
  // unchanged.
  for (std::string& token : script.isupport)
    if (token.rfind("CASEMAPPING=", 0) == 0) token = "CASEMAPPING=" + std::string(mapping);
  return script;
}

}  // namespace tavlo::testing::scenarios
