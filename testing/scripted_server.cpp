/*
 * Plays an IRC server for one client at a time, following a ServerScript. Bytes from the fake
 * socket are cut into lines, logged in sent_ and answered by OnLine and the handlers it calls; the
 * answers reach the component through Write without queueing. Registration waits for a nick, a
 * USER and the end of any capability negotiation. Tests speak as the server or as other users, and
 * read the client's lines through the cursor taken_, which moves on with each line read. The
 * waiting methods move the fake clock, so they take no real time.
 */
#include "tavlo/testing/scripted_server.hpp"

#include <algorithm>
#include <regex>

namespace tavlo::testing {
namespace {

// The server's words of a client line: the command, its middle parameters
// and the final one (after " :"), a leading source dropped.
std::vector<std::string> Words(std::string_view line) {
  // ":x privmsg #a :hi there" gives PRIVMSG, #a and "hi there". Spaces between words may repeat,
  // and the final parameter may be empty.
  std::vector<std::string> words;
  if (!line.empty() && line.front() == ':') {
    const std::size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  while (!line.empty()) {
    if (line.front() == ' ') {
      line.remove_prefix(1);
      continue;
    }
    if (line.front() == ':' && !words.empty()) {
      words.emplace_back(line.substr(1));
      break;
    }
    const std::size_t space = line.find(' ');
    words.emplace_back(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view() : line.substr(space);
  }
  if (!words.empty())
    std::transform(words[0].begin(), words[0].end(), words[0].begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return words;
}

std::string DecodeBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // In "QQ==" each Q is 16, so bits is 16 * 64 + 16 = 1040 with count 12; shifting by 4 gives 65,
  // the letter A, and the four spare bits go unused. Older bits pushed out at the top no longer
  // matter.
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;  // '=' and anything else
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, char delimiter) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t at = text.find(delimiter);
    if (at != 0) parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Join(const std::vector<std::string>& names, std::size_t from, std::size_t to, char delimiter = ' ') {
  std::string out;
  for (std::size_t i = from; i < to && i < names.size(); ++i) {
    if (!out.empty()) out.push_back(delimiter);
    out.append(names[i]);
  }
  return out;
}

// SASL payloads come in AUTHENTICATE lines of 400 bytes; a shorter one (or "+") ends it.
constexpr std::size_t kAuthenticateChunk = 400;
// With the nick and the closing text, 13 tokens make 15 parameters, the most that an IRC message
// may have.
constexpr std::size_t kIsupportPerLine = 13;

}  // namespace

ScriptedServer::ScriptedServer(FakeServices& services, ServerScript script, std::string host, std::int32_t port)
    : services_(services), script_(std::move(script)) {
  // The services keep this object's address until the destructor takes it back, so the server must
  // not move and must go before the services do.
  services_.Serve(std::move(host), port, *this);
}

ScriptedServer::~ScriptedServer() { services_.Unserve(*this); }

void ScriptedServer::PeerConnected(FakeSocket& socket) {
  // A new connection takes over from an earlier one, whose later bytes and close are then ignored.
  // What is reset belongs to one connection; sent_, taken_ and connections_ run on, so a test can
  // look across a reconnect.
  live_ = &socket;
  ++connections_;
  pending_.clear();
  nick_.clear();
  user_.clear();
  gotUser_ = false;
  negotiating_ = false;
  registered_ = false;
  acked_.clear();
  saslMechanism_.clear();
  saslPayload_.clear();
  account_.clear();
}

void ScriptedServer::PeerClosed(FakeSocket& socket) {
  if (live_ != &socket) return;
  live_ = nullptr;
  registered_ = false;
}

void ScriptedServer::PeerReceived(FakeSocket& socket, std::string_view bytes) {
  if (live_ != &socket) return;
  pending_.append(bytes);
  std::size_t end;
  // live_ is tested in each round because a line such as QUIT closes the connection, and lines
  // behind it must go unanswered. A CR or LF ends a line by itself; an LF that comes in a later
  // call makes an empty line, which is skipped.
  while (live_ == &socket && (end = pending_.find_first_of("\r\n")) != std::string::npos) {
    std::string line = pending_.substr(0, end);
    const std::size_t next = pending_.find_first_not_of("\r\n", end);
    pending_.erase(0, next == std::string::npos ? pending_.size() : next);
    if (line.empty()) continue;
    sent_.push_back(line);
    OnLine(line);
  }
}

void ScriptedServer::OnLine(std::string_view line) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return;
  const std::string& command = words[0];
  const auto parameter = [&](std::size_t index) { return index < words.size() ? words[index] : std::string(); };
  if (command == "CAP") {
    OnCap(words);
  } else if (command == "AUTHENTICATE") {
    OnAuthenticate(words);
  } else if (command == "NICK") {
    OnNick(parameter(1));
  } else if (command == "USER") {
    if (registered_) return Reply("462", ":You may not reregister");
    user_ = parameter(1);
    gotUser_ = true;
    TryRegister();
  } else if (command == "PING") {
    if (!script_.answerPings) {
      ++unansweredPings_;
      return;
    }
    Write(":" + script_.name + " PONG " + script_.name + " :" + parameter(1));
  } else if (command == "JOIN") {
    if (registered_) OnJoin(parameter(1));
  } else if (command == "PART") {
    if (!registered_) return;
    for (const std::string& channel : Split(parameter(1), ','))
      Write(":" + ClientMask() + " PART " + channel + (words.size() > 2 ? " :" + words[2] : std::string()));
  } else if (command == "MODE") {
    // A channel's modes asked for (as the client does after its own join).
    const std::string target = parameter(1);
    if (registered_ && words.size() == 2 && !target.empty() && (target[0] == '#' || target[0] == '&'))
      Reply("324", target + " +nt");
  } else if (command == "QUIT") {
    Write("ERROR :Closing link: " + ClientMask() + " (Quit: " + parameter(1) + ")");
    CloseConnection();
  }
}

void ScriptedServer::OnCap(const std::vector<std::string>& words) {
  const std::string sub = words.size() > 1 ? words[1] : std::string();
  // A script without capabilities plays a server that does not know CAP at all.
  if (script_.capabilities.empty()) return Reply("421", "CAP :Unknown command");
  const std::string target = NickOrStar();
  if (sub == "LS") {
    // From LS until END, TryRegister holds back the welcome; after registration LS is a mere
    // question.
    if (!registered_) negotiating_ = true;
    const std::vector<std::string>& caps = script_.capabilities;
    // caps is not empty here, so per is at least 1 and the loop moves on.
    const std::size_t per = script_.capabilitiesPerLine > 0 ? script_.capabilitiesPerLine : caps.size();
    for (std::size_t at = 0; at < caps.size(); at += per) {
      const bool more = at + per < caps.size();
      Write(":" + script_.name + " CAP " + target + " LS " + (more ? "* :" : ":") + Join(caps, at, at + per));
    }
  } else if (sub == "REQ") {
    const std::string list = words.size() > 2 ? words[2] : std::string();
    const std::vector<std::string> names = Split(list, ' ');
    // A request is granted whole or not at all, so the names are checked before acked_ changes.
    // "-batch" asks to drop batch, and is refused as well if batch is not offered.
    bool refuse = names.empty();
    for (const std::string& name : names) {
      const std::string bare = !name.empty() && name.front() == '-' ? name.substr(1) : name;
      if (!Offers(bare) || Contains(script_.refusedCapabilities, bare)) refuse = true;
    }
    if (refuse) return Write(":" + script_.name + " CAP " + target + " NAK :" + list);
    for (const std::string& name : names) {
      if (!name.empty() && name.front() == '-')
        std::erase(acked_, name.substr(1));
      else if (!Contains(acked_, name))
        acked_.push_back(name);
    }
    Write(":" + script_.name + " CAP " + target + " ACK :" + list);
  } else if (sub == "LIST") {
    Write(":" + script_.name + " CAP " + target + " LIST :" + Join(acked_, 0, acked_.size()));
  } else if (sub == "END") {
    negotiating_ = false;
    TryRegister();
  } else {
    Reply("410", sub + " :Invalid CAP command");
  }
}

bool ScriptedServer::Offers(std::string_view capability) const {
  for (const std::string& offered : script_.capabilities)
    if (std::string_view(offered).substr(0, offered.find('=')) == capability) return true;
  return false;
}

// An exchange takes at least two lines: the first names the mechanism and is answered with "+",
// the following ones carry the payload. saslMechanism_ tells the two steps apart, so both an abort
// and a verdict clear it.
void ScriptedServer::OnAuthenticate(const std::vector<std::string>& words) {
  const std::string argument = words.size() > 1 ? words[1] : std::string();
  if (!Contains(acked_, "sasl") || registered_) return Reply("904", ":SASL authentication failed");
  if (argument == "*") {
    saslMechanism_.clear();
    return Reply("906", ":SASL authentication aborted");
  }
  if (saslMechanism_.empty()) {
    if (!Contains(script_.saslMechanisms, argument)) {
      Reply("908", Join(script_.saslMechanisms, 0, script_.saslMechanisms.size(), ',') +
                       " :are available SASL mechanisms");
      return Reply("904", ":SASL authentication failed");
    }
    saslMechanism_ = argument;
    saslPayload_.clear();
    return Write("AUTHENTICATE +");
  }
  if (argument != "+") saslPayload_.append(argument);
  // A chunk of exactly 400 means that another follows, so a payload of 800 must end with a "+"
  // line.
  if (argument.size() == kAuthenticateChunk) return;  // more to come
  const std::string payload = DecodeBase64(saslPayload_);
  std::string account = "external";
  bool good = script_.sasl == SaslAnswer::Accept;
  if (saslMechanism_ == "PLAIN") {
    const std::vector<std::string> parts = [&] {
      // PLAIN carries three fields split by NUL: the identity to act as, the account and the
      // password. NUL, bot, NUL, pw gives "", "bot" and "pw". A third NUL stops the loop before
      // the index passes the last field, and missing fields stay empty.
      std::vector<std::string> fields(3);
      std::size_t field = 0;
      for (char c : payload) {
        if (c == '\0') {
          if (++field == 3) break;
        } else {
          fields[field].push_back(c);
        }
      }
      return fields;
    }();
    account = parts[1];
    saslAuthorisation_ = parts[0];
    good = good && (parts[0].empty() || parts[0] == parts[1]);
    // With no accounts in the script any password will do; otherwise the account must be listed
    // with this password.
    if (!script_.saslAccounts.empty()) {
      const auto found = script_.saslAccounts.find(account);
      good = good && found != script_.saslAccounts.end() && found->second == parts[2];
    }
  } else if (!payload.empty()) {
    account = payload;
  }
  // Cleared before the verdict goes out, so that a client refused here may start again with
  // another mechanism.
  saslMechanism_.clear();
  saslPayload_.clear();
  if (!good) return Reply("904", ":SASL authentication failed");
  account_ = account;
  Reply("900", ClientMask() + " " + account + " :You are now logged in as " + account);
  Reply("903", ":SASL authentication successful");
}

void ScriptedServer::OnNick(std::string_view nick) {
  if (nick.empty()) return Reply("431", ":No nickname given");
  if (Contains(script_.nicksInUse, nick)) return Reply("433", std::string(nick) + " :Nickname is already in use");
  if (!registered_) {
    nick_.assign(nick);
    return TryRegister();
  }
  // The message must carry the old mask, so nick_ changes after it.
  Write(":" + ClientMask() + " NICK :" + std::string(nick));
  nick_.assign(nick);
}

// NICK, USER and CAP END each lead here, so the last of them to arrive brings the welcome.
void ScriptedServer::TryRegister() {
  if (registered_ || negotiating_ || nick_.empty() || !gotUser_ || !live_) return;
  // connections_ counts from 1: with 2 throttled, the first and second are turned away and the
  // third is let in.
  if (connections_ <= script_.throttledConnections) {
    Write("ERROR :Closing link: (" + user_ + "@" + live_->LocalIP() +
          ") [Throttled: Reconnecting too fast, wait a while and try again]");
    return CloseConnection();
  }
  Welcome();
}

void ScriptedServer::Welcome() {
  registered_ = true;
  const std::string& name = script_.name;
  Reply("001", ":Welcome to the " + script_.network + " IRC Network " + ClientMask());
  Reply("002", ":Your host is " + name + ", running version scripted-1.0");
  Reply("003", ":This server was created today");
  Reply("004", name + " scripted-1.0 iosw biklmnopstv");
  for (std::size_t at = 0; at < script_.isupport.size(); at += kIsupportPerLine)
    Reply("005", Join(script_.isupport, at, at + kIsupportPerLine) + " :are supported by this server");
  if (script_.motd.empty()) return Reply("422", ":MOTD File is missing");
  Reply("375", ":- " + name + " Message of the Day -");
  for (const std::string& line : script_.motd) Reply("372", ":- " + line);
  Reply("376", ":End of /MOTD command.");
}

void ScriptedServer::OnJoin(std::string_view channels) {
  for (const std::string& channel : Split(channels, ',')) {
    Write(":" + ClientMask() + " JOIN " + channel);
    std::string names = nick_;
    const auto members = script_.channelMembers.find(channel);
    if (members != script_.channelMembers.end())
      for (const std::string& member : members->second) names.append(" ").append(member);
    Reply("353", "= " + channel + " :" + names);
    Reply("366", channel + " :End of /NAMES list.");
  }
}

void ScriptedServer::Reply(std::string_view numeric, std::string_view text) {
  Write(":" + script_.name + " " + std::string(numeric) + " " + NickOrStar() + " " + std::string(text));
}

void ScriptedServer::Write(std::string_view line) {
  // Without a connection the line is dropped, so a run of replies can go on after the component
  // has closed in the middle of it.
  if (!live_) return;
  std::string bytes(line);
  bytes.append("\r\n");
  live_->Arrive(bytes);
}

std::string ScriptedServer::ClientMask() const {
  return NickOrStar() + "!" + (user_.empty() ? std::string("user") : user_) + "@" +
         (live_ ? live_->LocalIP() : std::string("127.0.0.1"));
}

void ScriptedServer::Say(std::string_view line) {
  // The first Pump delivers what the client has already sent, so that the line comes after it; the
  // second lets the client react before the test looks.
  services_.Pump();
  Write(line);
  services_.Pump();
}

void ScriptedServer::SayAsServer(std::string_view text) { Say(":" + script_.name + " " + std::string(text)); }

void ScriptedServer::SayAs(std::string_view source, std::string_view text) {
  std::string mask(source);
  if (mask.find('!') == std::string::npos) mask.append("!").append(source).append("@users.test");
  Say(":" + mask + " " + std::string(text));
}

void ScriptedServer::SayBytes(std::string_view bytes) {
  services_.Pump();
  // No line ending is added, so a test can deliver half a line or several at once.
  if (live_) live_->Arrive(bytes);
  services_.Pump();
}

void ScriptedServer::CloseConnection() {
  FakeSocket* socket = live_;
  // Cleared first because PeerClose runs the component's OnClose at once, and whatever that leads
  // to must find the connection gone.
  live_ = nullptr;
  registered_ = false;
  if (socket && socket->Peer() == this && socket->State() == platform::SocketState::Connected) socket->PeerClose();
}

void ScriptedServer::Kick(std::string_view channel, std::string_view by, std::string_view reason,
                          std::string_view nick) {
  SayAs(by, "KICK " + std::string(channel) + " " + (nick.empty() ? nick_ : std::string(nick)) + " :" +
                std::string(reason));
}

void ScriptedServer::Netsplit(const std::vector<std::string>& nicks, std::string_view hub, std::string_view leaf) {
  services_.Pump();
  const std::string reason = std::string(hub) + " " + std::string(leaf);
  // A client that has not been granted batch gets the same QUIT lines without the tag and the
  // BATCH pair. They are written between the two pumps, so they arrive before queued work that
  // they give rise to.
  const bool batch = Contains(acked_, "batch");
  const std::string id = "split" + std::to_string(++batches_);
  if (batch) Write(":" + script_.name + " BATCH +" + id + " netsplit " + reason);
  for (const std::string& nick : nicks)
    Write((batch ? "@batch=" + id + " " : std::string()) + ":" + nick + "!" + nick + "@users.test QUIT :" + reason);
  if (batch) Write(":" + script_.name + " BATCH -" + id);
  services_.Pump();
}

void ScriptedServer::SkipSent() {
  services_.Pump();
  taken_ = sent_.size();
}

// Jumps from timer to timer: with 10 s allowed and timers 4 s and 12 s away, the clock moves by 4
// s, 6 s are left, and the second timer, now 8 s away, ends the wait. The rest of the time is not
// spent.
bool ScriptedServer::WaitForRegistration(std::chrono::steady_clock::duration within) {
  auto left = within;
  for (;;) {
    services_.Pump();
    if (registered_) return true;
    const auto next = services_.NextTimerIn();
    if (!next || *next > left) return false;
    services_.Advance(*next);
    left -= *next;
  }
}

std::optional<std::string> ScriptedServer::NextSent() {
  services_.Pump();
  if (taken_ >= sent_.size()) return std::nullopt;
  return sent_[taken_++];
}

// Lines that do not match are used up too, so a later call does not see them. The pattern may
// match anywhere in a line unless it is anchored.
std::optional<std::string> ScriptedServer::WaitForSent(std::string_view pattern,
                                                       std::chrono::steady_clock::duration within) {
  const std::regex wanted{std::string(pattern)};
  auto left = within;
  for (;;) {
    services_.Pump();
    for (; taken_ < sent_.size();) {
      const std::string& line = sent_[taken_++];
      if (std::regex_search(line, wanted)) return line;
    }
    const auto next = services_.NextTimerIn();
    // Unlike in WaitForRegistration, a failed wait spends the whole time: the clock moves to its
    // end, and lines sent meanwhile get a last look.
    if (!next || *next > left || left <= std::chrono::steady_clock::duration::zero()) {
      services_.Advance(left);
      services_.Pump();
      for (; taken_ < sent_.size();) {
        const std::string& line = sent_[taken_++];
        if (std::regex_search(line, wanted)) return line;
      }
      return std::nullopt;
    }
    services_.Advance(*next);
    left -= *next;
  }
}

}  // namespace tavlo::testing
