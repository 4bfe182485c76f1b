/*
 * Turns chat commands into DCC offers of files from one folder and follows each offer until it
 * ends. A request that names a servable file either starts at once or waits in a first-come queue,
 * and a started one lives in a map keyed by a running number. Peers' resume requests and passive
 * answers are matched to that map by nick plus port, token or file name. When a send ends it is
 * only marked; a handler posted to the event loop removes it and then starts waiting requests, so
 * slots free up one loop turn later. Chat lines are paid for from a shared reply budget before the
 * work they answer.
 */
#include "tavlo-bot/file_server.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "tavlo/text.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "tavlo-bot/dcc_address.hpp"

namespace tavlo::bot {
namespace {

using convert::FirstWord;

bool IsWord(std::string_view word, std::string_view command) { return convert::EqualsIgnoreCase(word, command); }

// in6_addr is large enough for the result of either family, so one buffer serves both calls. A
// host name gives false, and the peer checks that depend on this are then skipped.
bool IsAddress(const std::string& text) {
  in6_addr any{};
  return ::inet_pton(AF_INET, text.c_str(), &any) == 1 || ::inet_pton(AF_INET6, text.c_str(), &any) == 1;
}

}  // namespace

// One offer from its creation to its end, receiving the events of its own DccOffer. The events
// that finish it call server.Ended, which leaves the object in place until a later loop turn, so
// the rest of the callback may still use its members.
struct FileServer::Send final : DccOfferEvents {
  Send(FileServer& owner, std::uint32_t number, Waiter request)
      : server(owner), id(number), nick(std::move(request.nick)), file(std::move(request.file)), offer(owner.loop_, this),
        rate(owner.loop_.Context()) {}

  // The rate check starts here and not with the offer, so the time a peer takes to connect does
  // not count against it.
  void PeerConnected(std::string_view peer) override {
    server.log_.Bot("ServeConnected", {{"Send", std::uint64_t{id}}, {"Nick", nick}, {"Peer", peer},
                                       {"From", offer.StartPosition()}});
    ArmRateCheck();
  }
  // Each whole window must bring the minimum; a receiver that acknowledges
  // a trickle is cut off and its slot goes to the next request.
  void ArmRateCheck() {
    const FileServerLimits& limits = server.limits_;
    if (limits.minRateBytesPerSecond == 0 || limits.rateWindow.count() <= 0) return;
    // Only growth from this mark is measured, so whatever Transferred already shows at the start
    // of a window earns nothing.
    windowStart = offer.Transferred();
    rate.expires_after(limits.rateWindow);
    rate.async_wait([this](const std::error_code& error) {
      // Cancelling or destroying the timer completes a pending wait with an error. It is tested
      // before ended because ended is a member and the Send may be gone by then. The flag covers a
      // completion that was already queued when Ended cancelled the timer.
      if (error || ended) return;
      const FileServerLimits& limits = server.limits_;
      const auto windowMs = static_cast<std::uint64_t>(limits.rateWindow.count());
      // Multiplying before dividing keeps windows shorter than a second meaningful: 1024 bytes/s
      // over 500 ms asks for 512 bytes, where dividing first would ask for 0. The defaults, 1024
      // over 30000 ms, ask for 30720.
      const std::uint64_t wanted = limits.minRateBytesPerSecond * windowMs / 1000;
      if (offer.Transferred() - windowStart < wanted) {
        server.log_.Bot("ServeFailed", {{"Send", std::uint64_t{id}}, {"Nick", nick}, {"File", file.name},
                                        {"Reason", "slower than " + std::to_string(limits.minRateBytesPerSecond) +
                                                       " bytes/s over " + std::to_string(windowMs) +
                                                       " ms (--serve-min-rate)"},
                                        {"Acknowledged", offer.Transferred()}});
        offer.Close();
        server.Ended(id);
        return;
      }
      // The next window takes a new mark, so a surplus in one window is not credited to the next.
      ArmRateCheck();
    });
  }
  // Only logged: the send is not ended, so it keeps its slot and can still be taken up by another
  // connection.
  void Refused(std::string_view peer) override {
    server.log_.Bot("ServeRefused", {{"Send", std::uint64_t{id}}, {"Peer", peer}});
  }
  void Done() override {
    server.log_.Bot("ServeDone", {{"Send", std::uint64_t{id}}, {"Nick", nick}, {"File", file.name},
                                  {"Bytes", file.size}});
    server.Ended(id);
  }
  void Failed(std::string_view reason) override {
    server.log_.Bot("ServeFailed", {{"Send", std::uint64_t{id}}, {"Nick", nick}, {"File", file.name},
                                    {"Reason", reason}, {"Acknowledged", offer.Transferred()}});
    server.Ended(id);
  }

  FileServer& server;
  std::uint32_t id;
  std::string nick;
  ServedFile file;
  tavlo::DccOffer offer;
  std::string host;   // the requester's IRC host
  // Empty for an offer that listens; Start sets it to the decimal id when offers are passive.
  std::string token;  // of a passive offer
  // 0 means no answer has been taken yet. PassiveAnswer turns away port 0 beforehand, so the value
  // cannot be mistaken for an answer.
  std::uint16_t answeredPort = 0;
  asio::steady_timer rate;  // the --serve-min-rate window
  std::uint64_t windowStart = 0;
  // A DCC RESUME was accepted, or one was refused (see TakeResume).
  bool resumeAccepted = false;
  bool resumeRefused = false;
  // Set once, by Ended. Until the posted erase runs, the send still counts towards the limits but
  // is skipped when a peer's message is matched.
  bool ended = false;
};

FileServer::FileServer(platform::AsioEventLoop& loop, EventLog& log, std::filesystem::path folder,
                       FileServerLimits limits, Hooks hooks)
    : loop_(loop), log_(log), folder_(std::move(folder)), limits_(std::move(limits)), hooks_(std::move(hooks)) {}

// Defined here because destroying the map of unique_ptr needs Send to be a complete type, which it
// is not in the header.
FileServer::~FileServer() = default;

bool FileServer::SameNick(std::string_view a, std::string_view b) const {
  return hooks_.sameNick ? hooks_.sameNick(a, b) : convert::EqualsIgnoreCase(a, b);
}

bool FileServer::Reply() { return !hooks_.replyToken || hooks_.replyToken(); }

// Drops the text silently when the budget is spent. Code that has already taken a token calls
// hooks_.notice directly, since coming through here would pay twice.
void FileServer::Notice(std::string_view nick, std::string_view text) {
  if (Reply()) hooks_.notice(nick, text);
}

bool FileServer::IsCommand(std::string_view message) {
  const auto word = FirstWord(message).first;
  return IsWord(word, "!files") || IsWord(word, "!get") || IsWord(word, "!queue");
}

bool FileServer::IsListOrGet(std::string_view message) {
  const auto word = FirstWord(message).first;
  return IsWord(word, "!files") || IsWord(word, "!get");
}

void FileServer::Command(std::string_view nick, std::string_view mask, std::string_view message) {
  const auto [word, argument] = FirstWord(message);
  const std::size_t at = mask.rfind('@');
  const std::string_view host = at == std::string_view::npos ? std::string_view{} : mask.substr(at + 1);
  if (IsWord(word, "!files")) {
    std::size_t page = 1;
    if (!argument.empty()) {
      const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), page);
      // The whole argument must be a number: "2" asks for page 2, while "2x", "-1" or a value too
      // large for size_t falls back to page 1.
      if (error != std::errc() || end != argument.data() + argument.size()) page = 1;
    }
    // The first line's token before the scan: a request that gets no
    // answer costs no scan either.
    if (!Reply()) return;
    const auto& files = folder_.Listing(limits_.maxListed, std::chrono::steady_clock::now());
    bool first = true;
    for (const std::string& line : ListingPage(files, page, limits_.pageSize)) {
      // The first line was paid for above, so only later ones take a token. With two tokens in
      // hand and three lines to send, two go out and the listing stops there.
      if (!first && !Reply()) break;
      first = false;
      hooks_.notice(nick, line);
    }
  } else if (IsWord(word, "!get")) {
    Get(nick, host, argument);
  } else if (IsWord(word, "!queue")) {
    ReportQueue(nick);
  }
}

// The name is looked up before any slot or queue place is considered, so a wrong name never takes
// one. The file itself is opened only in Start.
void FileServer::Get(std::string_view nick, std::string_view host, std::string_view name) {
  if (name.empty()) {
    Notice(nick, "Say !get NAME; !files lists the names.");
    return;
  }
  auto file = FindServedFile(folder_.Path(), name);
  if (!file) {
    Notice(nick, "There is no file of that name; !files lists them.");
    return;
  }
  Waiter request{std::string(nick), std::string(host), std::move(*file)};
  // The queue is not consulted here. With the default limits, if bob has one send running and
  // another request waiting, alice still starts at once, because bob's request waits on his own
  // limit and not on a free slot.
  if (HasRoomFor(nick)) {
    Start(std::move(request));
    return;
  }
  if (queue_.size() >= limits_.queueLength || WaitingOf(nick) >= limits_.queuedPerUser) {
    Notice(nick, "The queue is full; try again later.");
    log_.Bot("ServeQueueFull", {{"Nick", nick}, {"Waiting", std::uint64_t{queue_.size()}}});
    return;
  }
  // Copied because the request is moved into the queue on the next line, and both the notice and
  // the log still need the name.
  const std::string fileName = request.file.name;
  queue_.push_back(std::move(request));
  Notice(nick, "Queued " + fileName + ": number " + std::to_string(queue_.size()) + " in the queue; you " +
                   "will get the offer when a slot is free (!queue shows your place).");
  log_.Bot("ServeQueued", {{"Nick", nick}, {"File", fileName}, {"Position", std::uint64_t{queue_.size()}}});
}

void FileServer::ReportQueue(std::string_view nick) {
  bool any = false;
  // Places count the requests of all users: in a queue of alice, bob, bob, bob is told 2 of 3 and
  // 3 of 3.
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    if (!SameNick(queue_[i].nick, nick)) continue;
    any = true;
    Notice(nick, queue_[i].file.name + ": number " + std::to_string(i + 1) + " of " +
                     std::to_string(queue_.size()) + " in the queue.");
  }
  if (!any) Notice(nick, "Nothing of yours is waiting.");
}

std::size_t FileServer::SendsOf(std::string_view nick) const {
  return static_cast<std::size_t>(
      std::count_if(sends_.begin(), sends_.end(), [&](const auto& send) { return SameNick(send.second->nick, nick); }));
}

std::size_t FileServer::WaitingOf(std::string_view nick) const {
  return static_cast<std::size_t>(
      std::count_if(queue_.begin(), queue_.end(), [&](const Waiter& w) { return SameNick(w.nick, nick); }));
}

// Ended sends not yet erased count in both figures. With the defaults of 3 in all and 1 per nick,
// a nick with one send has no room even when two slots are free.
bool FileServer::HasRoomFor(std::string_view nick) const {
  return sends_.size() < limits_.totalSends && SendsOf(nick) < limits_.sendsPerUser;
}

void FileServer::Start(Waiter request) {
  // The offer, or the word that it failed, is a reply: without a line of
  // the budget nothing is opened or sent.
  if (!Reply()) {
    log_.Bot("ServeOfferDropped", {{"Nick", request.nick}, {"File", request.file.name}});
    return;
  }
  const std::uint32_t id = ++nextId_;
  auto send = std::make_unique<Send>(*this, id, request);
  // The reference outlives the move of the unique_ptr into sends_ below, since the Send itself
  // stays where it is on the heap.
  tavlo::DccOffer& offer = send->offer;
  const std::string nick = request.nick;
  try {
    offer.SetLimits(limits_.offer);
    offer.SetConnectionAddress(hooks_.localAddress());
    if (!limits_.offerAddress.empty()) offer.SetOfferAddress(limits_.offerAddress);
    if (!limits_.listenAddress.empty()) offer.SetListenAddress(limits_.listenAddress);
    if (limits_.checkPeer && IsAddress(request.host)) offer.SetExpectedPeer(request.host);
    send->host = request.host;
    // Opened now, once, and sent from this descriptor: whatever the name
    // leads to when the request was checked (or queued) does not count.
    auto opened = folder_.Open(send->file.name);
    // Thrown to reach the same log record and notice as other failures. The Send is not in the map
    // yet, so it is destroyed on the way out and holds no slot.
    if (!opened) throw std::runtime_error("the file is no longer a plain file in the folder");
    std::string text;
    if (limits_.passive) {
      send->token = std::to_string(id);
      text = offer.OfferPassiveSend(opened->Release(), send->file.name, send->token);
    } else {
      text = offer.OfferSend(opened->Release(), send->file.name);
    }
    // The size known to the offer replaces the one found at lookup, as the file may have changed
    // while the request waited. Done and the resume refusal report this value.
    send->file.size = offer.FileSize();
    // Entered before the CTCP goes out, so that a RESUME or a passive answer to it finds the send.
    sends_.emplace(id, std::move(send));
    log_.Bot("ServeOffered", {{"Send", std::uint64_t{id}}, {"Nick", nick}, {"File", request.file.name},
                              {"Bytes", offer.FileSize()}, {"Port", std::uint64_t{offer.Port()}}});
    hooks_.ctcp(nick, text);
  } catch (const std::exception& error) {
    log_.Bot("ServeOfferFailed", {{"Nick", nick}, {"File", request.file.name}, {"What", error.what()}});
    hooks_.notice(nick, "Sorry, that file cannot be offered right now.");
  }
}

// Repeated calls for one send do nothing, so the various paths that finish it need not know of
// each other.
void FileServer::Ended(std::uint32_t id) {
  const auto found = sends_.find(id);
  if (found == sends_.end() || found->second->ended) return;
  found->second->ended = true;
  found->second->rate.cancel();
  // The send is inside its own event: it goes once that has returned.
  asio::post(loop_.Context(), [this, id, life = std::weak_ptr<void>(life_)] {
    // The handler can run after the FileServer is destroyed; life_ expires with it, and this is
    // checked before any member is touched.
    if (life.expired()) return;
    // Erased by id because CloseAll may have emptied the map meanwhile, in which case this does
    // nothing. It must come before StartWaiting, which counts the map's entries to find free
    // slots.
    sends_.erase(id);
    StartWaiting();
  });
}

void FileServer::StartWaiting() {
  for (auto it = queue_.begin(); it != queue_.end() && sends_.size() < limits_.totalSends;) {
    // A request blocked by its nick's own limit keeps its place and those behind it are tried:
    // with bob sending and bob, alice waiting, alice starts.
    if (!HasRoomFor(it->nick)) {
      ++it;
      continue;
    }
    Waiter request = std::move(*it);
    it = queue_.erase(it);
    // The request has already left the queue, so one whose offer fails is not retried, and the
    // loop goes on to the next. Start must leave queue_ alone, as the iterator is used again
    // afterwards.
    Start(std::move(request));
  }
}

void FileServer::Resume(std::string_view nick, std::uint16_t port, std::uint64_t position, std::string_view token) {
  for (auto& [id, send] : sends_) {
    if (send->ended || !SameNick(send->nick, nick) || send->offer.Port() != port ||
        (!token.empty() && token != send->token))
      continue;
    // One ACCEPT per offer, and one word on a position it cannot take: the
    // rest are a flood, and cost nothing, not even a line of the budget.
    // Once connected the start is fixed: a late RESUME gets no answer either.
    const bool fits = position <= send->offer.FileSize();
    // Reply comes last so that ignored requests take no token. For a file of 1000 bytes, a request
    // for 1001 is refused, 1002 is then ignored, 500 is still accepted, and 400 after that is
    // ignored.
    if (send->resumeAccepted || send->offer.OfferStage() != tavlo::DccOffer::Stage::Offered ||
        (!fits && send->resumeRefused) || !Reply())
      return;
    if (const auto accept = fits ? send->offer.Resume(position) : std::nullopt) {
      send->resumeAccepted = true;
      log_.Bot("ServeResumed", {{"Send", std::uint64_t{id}}, {"Nick", send->nick}, {"From", position}});
      hooks_.ctcp(send->nick, *accept);
    } else {
      send->resumeRefused = true;
      log_.Bot("ServeResumeRefused", {{"Send", std::uint64_t{id}}, {"From", position},
                                      {"Bytes", send->file.size}});
      hooks_.notice(send->nick, "Cannot resume " + send->file.name + " there: the file has " +
                                    std::to_string(send->file.size) + " bytes.");
    }
    return;
  }
}

void FileServer::PassiveAnswer(std::string_view nick, std::string_view file, std::string_view address,
                               std::uint16_t port, std::string_view token) {
  if (!limits_.passive || token.empty() || port == 0) return;
  for (auto& [id, send] : sends_) {
    if (send->ended || send->answeredPort != 0 || send->token != token || !SameNick(send->nick, nick) ||
        file != send->file.name)
      continue;
    // Recorded before the checks, so an offer takes one answer only, whether it is then accepted
    // or refused.
    send->answeredPort = port;
    // The peer names where to connect: as for the offers the bot takes, an
    // address that is not this machine's own (unless the server is too),
    // not a privileged service, and with --serve-check-peer only the
    // requester's own address.
    constexpr std::uint16_t kFirstUnprivilegedPort = 1024;
    const bool serverOnLoopback =
        hooks_.localAddress && ClassifyAddress(hooks_.localAddress()) == AddressKind::Loopback;
    // The first reason found is kept; each later check runs only while there is none.
    std::optional<std::string> refusal = AddressRefusal(std::string(address), limits_.allowLoopback, serverOnLoopback);
    if (!refusal && port < kFirstUnprivilegedPort)
      refusal = "port " + std::to_string(port) + " is not a DCC port";
    if (!refusal && limits_.checkPeer && IsAddress(send->host) && std::string(address) != send->host)
      refusal = std::string("the answer names another address than the requester's (--serve-check-peer)");
    if (refusal) {
      log_.Bot("ServePassiveRefused", {{"Send", std::uint64_t{id}}, {"Address", std::string(address)},
                                       {"Port", std::uint64_t{port}}, {"Reason", *refusal}});
      send->offer.Close();
      // Ended leaves the map unchanged for now, so the send reference and the loop over sends_
      // remain valid here.
      Ended(id);
      return;
    }
    log_.Bot("ServePassiveAnswer", {{"Send", std::uint64_t{id}}, {"Address", std::string(address)},
                                    {"Port", std::uint64_t{port}}});
    try {
      send->offer.ConnectTo(std::string(address), port);
    } catch (const std::exception& error) {
      log_.Bot("ServeFailed", {{"Send", std::uint64_t{id}}, {"Reason", error.what()}});
      send->offer.Close();
      Ended(id);
    }
    return;
  }
}

// Uses PassiveAnswer's conditions without the token, which the caller does not have. It turns
// false once an answer is recorded, so it has to be asked before PassiveAnswer is called.
bool FileServer::AwaitsAnswer(std::string_view nick, std::string_view file) const {
  return limits_.passive && std::any_of(sends_.begin(), sends_.end(), [&](const auto& entry) {
    const Send& send = *entry.second;
    return !send.ended && !send.token.empty() && send.answeredPort == 0 && SameNick(send.nick, nick) && send.file.name == file;
  });
}

void FileServer::CloseAll() {
  // Emptied first, so that a StartWaiting already posted finds nothing to start.
  queue_.clear();
  for (auto& [id, send] : sends_) send->offer.Close();
  // Unlike Ended, this destroys the sends at once, so it must not be reached from inside an event
  // of one of them.
  sends_.clear();
}

}  // namespace tavlo::bot
