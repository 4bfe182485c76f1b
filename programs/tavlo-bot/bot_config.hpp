#pragma once
// Everything the bot is told by its operator: each field is one option of
// the command line and of a --config file (options.cpp binds them), and the
// rest keep the defaults the bot runs with.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/flood_policy.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo-bot/abuse_limits.hpp"
#include "tavlo-bot/dcc_limits.hpp"
#include "tavlo-bot/file_server.hpp"
#include "tavlo-bot/login.hpp"
#include "tavlo-bot/login_refusals.hpp"
#include "tavlo-bot/proxy_option.hpp"
#include "tavlo-bot/serve_allow.hpp"

namespace tavlo::bot {

struct BotConfig {
  // Where DCC SENDs land (--download-dir).
  std::filesystem::path downloadDir = "downloads";
  // What DCC peers may do (--no-dcc and --max-file-size among them).
  DccLimits dcc;
  // Without the server's welcome this long after connecting, try again.
  std::chrono::milliseconds registrationTimeout = std::chrono::seconds(60);
  // Silence this long makes the component ask the server for a sign of
  // life, and as long again without one closes the connection ("ping
  // timeout"), which the bot answers by reconnecting.
  std::chrono::milliseconds quietTimeout = std::chrono::seconds(120);
  // Server password, SASL, client certificate and capabilities. With
  // login.saslRequired a SASL failure (or a server without SASL) ends the
  // connection and the bot retries with its back-off, rather than going on
  // without the account.
  LoginOptions login;
  // The proxy the server connections go through (--proxy), and where its
  // user's password is read from.
  ProxyOptions proxy;
  // A connection that stayed up this long after the welcome starts the
  // reconnect wait over from its first second; a shorter one counts as a
  // failed attempt (a server that welcomes and hangs up is not hammered).
  std::chrono::milliseconds backoffReset = std::chrono::minutes(1);
  // After an ERROR saying the server throttles us, wait at least this long.
  std::chrono::milliseconds throttleFloor = std::chrono::minutes(1);
  // The server's bot mode on our nick after registration (--no-bot-mode: off).
  bool botMode = true;
  // Strict Transport Security (--no-sts: off): a server's sts offer on a
  // plain connection sends the bot to its TLS port, and the policy learned
  // over TLS (kept in the --state file) makes later starts use TLS at once.
  bool sts = true;
  // The component's CTCP flood limit; nothing: none (--no-ctcp-limit).
  std::optional<CtcpFloodPolicy> ctcpLimit = CtcpFloodPolicy{5, 20, std::chrono::seconds(10)};
  // Each user's command bucket, and the masks ignored outright (--ignore).
  CommandLimits commands;
  std::vector<std::string> ignore;
  // After this many attempts in a row refused for good (904 with
  // saslRequired, 464, 465) the bot stops with exit code 3, unless
  // retryForever.
  unsigned refusalLimit = LoginRefusals::kDefaultLimit;
  bool retryForever = false;
  // How long a QUIT may take to be answered before the bot leaves anyway.
  // Lines still waiting in the flood-control queue are handed to the socket
  // ahead of the QUIT.
  std::chrono::milliseconds quitGrace = std::chrono::seconds(2);
  // How long, at most, leaving waits for the lines handed to the socket
  // (the flood-control queue's included) to be written before it closes.
  std::chrono::milliseconds exitDrainTimeout = std::chrono::seconds(10);
  // Set: the component's flood control paces every line sent to the server.
  std::optional<FloodPolicy> flood;
  // After a KICK from one of its channels the bot joins again after this
  // wait, doubled for each further try; it gives up after `rejoinAttempts`
  // tries that did not keep it in the channel for a minute.
  std::chrono::milliseconds rejoinDelay = std::chrono::seconds(5);
  unsigned rejoinAttempts = 3;
  std::chrono::milliseconds rejoinHeld = std::chrono::minutes(1);
  // While it runs under a stand-in nick, it asks for its own nick when the
  // holder quits or changes nick, and also this often (0: only then).
  std::chrono::seconds regainNickInterval = std::chrono::seconds(300);
  // However the server's QUIT and NICK lines fall, a NICK for the wanted nick
  // goes out at most this often.
  std::chrono::milliseconds nickTryGap = std::chrono::seconds(1);
  // Set: files of this folder are offered on request (!files, !get).
  std::optional<std::filesystem::path> serveDir;
  FileServerLimits serve;
  ServeAllow serveAllow = ServeAllow::Anyone;
};

}  // namespace tavlo::bot
