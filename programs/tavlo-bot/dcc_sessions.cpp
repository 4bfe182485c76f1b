#include "tavlo-bot/dcc_sessions.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "tavlo/dcc.hpp"
#include "tavlo/dcc_acknowledgement.hpp"
#include "tavlo/dcc_events.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "tavlo/text.hpp"
#include "tavlo-bot/dcc_address.hpp"
#include "tavlo-bot/safe_name.hpp"

namespace tavlo::bot {
namespace {

constexpr std::uint16_t kLowestPeerPort = 1024;
// Per-sender byte tallies kept at most: past this many senders the one with
// the smallest tally and no open session is forgotten, so a stream of new
// names cannot grow the map without end.
constexpr std::size_t kMaxTrackedSenders = 4096;

std::uint64_t Bytes(std::size_t size) { return static_cast<std::uint64_t>(size); }

}  // namespace

std::string_view SenderKey(std::string_view nick, std::string_view mask) {
  const std::size_t at = mask.rfind('@');
  if (at == std::string_view::npos || at + 1 == mask.size()) return nick;
  return mask.substr(at + 1);
}

std::optional<std::string> RefusalReason(const DccOffer& offer, const DccLimits& limits, const DccUsage& usage) {
  if (!limits.accept) return std::string("DCC is turned off (--no-dcc)");
  if (usage.openSessions >= limits.maxSessions)
    return "already " + std::to_string(usage.openSessions) + " DCC sessions open";
  if (usage.senderSessions >= limits.maxSessionsPerSender)
    return "this sender already has " + std::to_string(usage.senderSessions) + " DCC sessions open";
  if (auto refusal = AddressRefusal(offer.ip, limits.allowLoopback, usage.serverOnLoopback)) return refusal;
  // Nothing a peer offers lives on a system port; refusing those keeps the bot
  // from being pointed at local services.
  if (offer.port < kLowestPeerPort)
    return "port " + std::to_string(offer.port) + " is not a DCC port (reverse DCC is not supported)";
  if (offer.type == Request::DCC_CHAT && usage.chatCoolDownLeft) return ChatCoolDownReason(*usage.chatCoolDownLeft);
  if (offer.type != Request::DCC_RECV) return std::nullopt;
  if (offer.size > limits.maxFileBytes)
    return "the file is larger than the limit of " + std::to_string(limits.maxFileBytes) + " bytes";
  const auto left = [](std::uint64_t cap, std::uint64_t used) { return used >= cap ? 0 : cap - used; };
  const std::uint64_t wanted = std::max<std::uint64_t>(offer.size, 1);
  if (wanted > left(limits.maxRunBytes, usage.runBytes))
    return "the downloads of this run would go beyond " + std::to_string(limits.maxRunBytes) + " bytes";
  if (wanted > left(limits.maxSenderBytes, usage.senderBytes))
    return "this sender's downloads would go beyond " + std::to_string(limits.maxSenderBytes) + " bytes";
  if (usage.freeDiskBytes && wanted > left(*usage.freeDiskBytes, limits.minFreeDiskBytes))
    return "the download folder's disk would keep less than " + std::to_string(limits.minFreeDiskBytes) +
           " bytes free";
  return std::nullopt;
}

std::uint64_t TransferLimit(const DccOffer& offer, const DccLimits& limits, const DccUsage& usage) {
  if (offer.size > 0) return offer.size;
  const auto left = [](std::uint64_t cap, std::uint64_t used) { return used >= cap ? 0 : cap - used; };
  std::uint64_t limit = std::min({limits.maxFileBytes, left(limits.maxRunBytes, usage.runBytes),
                                  left(limits.maxSenderBytes, usage.senderBytes)});
  if (usage.freeDiskBytes) limit = std::min(limit, left(*usage.freeDiskBytes, limits.minFreeDiskBytes));
  return limit;
}

class DccSession : public DccEvents {
 public:
  DccSession(DccSessions& owner, std::uint32_t id, std::string sender)
      : owner_(owner), id_(id), sender_(std::move(sender)), dcc_(owner.loop_, this), idle_(owner.loop_.Context()) {
    // Arrivals reach Recv without the component's state test and sends never
    // close the connection: the bot frames chat lines and acknowledges file
    // bytes itself (see docs/tavlo-bot.md, on DCCType).
    dcc_.SetDCCType(DCCTypeValue::Raw);
  }
  ~DccSession() override = default;
  DccSession(const DccSession&) = delete;
  DccSession& operator=(const DccSession&) = delete;

  virtual void Start(const DccOffer& offer, const DccUsage& usage) = 0;
  // Continues a kept part from its position (after the sender's ACCEPT).
  virtual void Resume(const DccOffer& offer, const DccUsage& usage, const PartialDownloads::Part& part) {
    (void)part, Start(offer, usage);
  }
  const std::string& Sender() const { return sender_; }
  // Ends the session on our side, once.
  void End(std::string_view why) {
    if (ended_) return;
    ended_ = true;
    idle_.cancel();
    OnEnd(why);
    dcc_.CloseDCC();
    Log().Dcc(id_, "Closed", {{"Reason", why}});
    owner_.Finished(id_);
  }

 protected:
  EventLog& Log() { return owner_.log_; }
  const DccLimits& Limits() const { return owner_.limits_; }
  const std::filesystem::path& DownloadDir() const { return owner_.downloadDir_; }
  PartialDownloads& Partials() { return owner_.partials_; }
  ProgressBar& Progress() { return owner_.progress_; }
  std::uint32_t Id() const { return id_; }
  bool Ended() const { return ended_; }
  asio::io_context& Context() { return owner_.loop_.Context(); }
  void Charge(std::uint64_t bytes) { owner_.Charge(sender_, bytes); }
  // This session's sender waits before its next chat.
  void StartCoolDown() { owner_.coolDowns_.Start(sender_, std::chrono::steady_clock::now()); }
  void Refund(std::uint64_t bytes) { owner_.Refund(sender_, bytes); }

  // What the session does when it ends, before the connection is closed.
  virtual void OnEnd(std::string_view why) = 0;
  virtual void OnPeerClosed() { End("the peer closed the connection"); }
  virtual void OnData(std::span<const std::uint8_t> data) = 0;

  void ArmIdleTimer() {
    idle_.expires_after(Limits().idleTimeout);
    idle_.async_wait([this](const std::error_code& error) {
      if (error || ended_) return;
      End("nothing heard from the peer for too long");
    });
  }

  // The component's handlers run inside its socket's notifications; nothing a
  // peer does may escape from them.
  template <typename F>
  void Guarded(F&& body) {
    try {
      body();
    } catch (const std::exception& error) {
      Log().Bot("DccSessionFailed", {{"Session", std::uint64_t{id_}}, {"What", error.what()}});
      End(error.what());
    }
  }

  // DccEvents
  void Connected() override {
    Log().Dcc(id_, "Connected");
    Guarded([&] { ArmIdleTimer(); });
  }
  void Recv(std::span<const std::uint8_t> Data, std::uint64_t byteSent) override {
    Log().Dcc(id_, "Recv", {{"Bytes", Bytes(Data.size())}, {"byteSent", byteSent}});
    if (ended_) return;
    Guarded([&] {
      ArmIdleTimer();
      OnData(Data);
    });
  }
  void Chat(std::string_view Message) override { Log().Dcc(id_, "Chat", {{"Message", Message}}); }
  void Sending(std::uint64_t byteSent, std::uint64_t byteRemain) override {
    Log().Dcc(id_, "Sending", {{"byteSent", byteSent}, {"byteRemain", byteRemain}});
  }
  void Disconnect() override {
    Log().Dcc(id_, "Disconnect");
    if (!ended_) Guarded([&] { OnPeerClosed(); });
  }
  void Error(std::string_view Description) override {
    Log().Dcc(id_, "Error", {{"Description", Description}});
    if (!ended_) End(Description);
  }

  DccSessions& owner_;
  std::uint32_t id_;
  std::string sender_;
  DCC dcc_;

 private:
  asio::steady_timer idle_;
  bool ended_ = false;
};

namespace {

// Echoes every line of a DCC CHAT back to the peer.
class ChatSession final : public DccSession {
 public:
  using DccSession::DccSession;

  void Start(const DccOffer& offer, const DccUsage&) override {
    Log().Bot("AcceptingChat", {{"Session", std::uint64_t{Id()}}, {"Sender", offer.sender},
                                {"IP", offer.ip}, {"Port", std::uint64_t{offer.port}}});
    ArmIdleTimer();
    dcc_.AcceptChatDCC(offer.ip, offer.port);
  }

 private:
  void Connected() override {
    DccSession::Connected();
    if (Ended() || Limits().maxChatLifetime.count() <= 0) return;
    lifetime_.expires_after(Limits().maxChatLifetime);
    lifetime_.async_wait([this](const std::error_code& error) {
      if (error || Ended()) return;
      StartCoolDown();
      End(ChatLifetimeReason(Limits().maxChatLifetime));
    });
  }

  void OnEnd(std::string_view) override { lifetime_.cancel(); }

  // Peers end chat lines with CR LF, LF or CR alone, and an arrival may end
  // between the CR and the LF of one line end.
  void OnData(std::span<const std::uint8_t> data) override {
    std::string_view rest(reinterpret_cast<const char*>(data.data()), data.size());
    if (afterCr_ && !rest.empty()) {
      afterCr_ = false;
      if (rest.front() == '\n') rest.remove_prefix(1);
    }
    while (!rest.empty() && !Ended()) {
      const auto cut = convert::CutLine(rest);
      Take(cut.line);
      if (cut.end.empty()) return;
      afterCr_ = cut.end == "\r" && cut.rest.empty();
      if (!dropping_) Line();
      pending_.clear();
      dropping_ = false;
      rest = cut.rest;
    }
  }

  // A piece of the line under way; a line beyond the limit is dropped up to its end.
  void Take(std::string_view piece) {
    if (dropping_) return;
    if (pending_.size() + piece.size() > Limits().maxChatLineBytes) {
      Log().Bot("ChatLineTooLong", {{"Session", std::uint64_t{Id()}}});
      pending_.clear();
      dropping_ = true;
      return;
    }
    pending_.append(piece);
  }

  void Line() {
    Log().Bot("ChatLine", {{"Session", std::uint64_t{Id()}}, {"Message", pending_}});
    if (pending_.empty()) return;
    echoed_ += pending_.size() + 1;
    if (echoed_ > Limits().maxChatEchoBytes) {
      End("the chat echoed as much as it may");
      return;
    }
    dcc_.SendChat(pending_);
    Log().DccSent(Id(), pending_);
  }

  std::string pending_;
  bool dropping_ = false;
  // The last arrival ended with a CR: an LF first in the next is its pair.
  bool afterCr_ = false;
  std::uint64_t echoed_ = 0;
  asio::steady_timer lifetime_{Context()};
};

// Receives one DCC SEND into the download folder and acknowledges every
// arrival with the running total, as senders expect.
class FileSession final : public DccSession {
 public:
  using DccSession::DccSession;

  void Start(const DccOffer& offer, const DccUsage& usage) override {
    std::filesystem::create_directories(DownloadDir());
    Begin(offer, usage, CreateUniqueFile(DownloadDir(), SafeBaseName(offer.file)), 0);
  }

  void Resume(const DccOffer& offer, const DccUsage& usage, const PartialDownloads::Part& part) override {
    Begin(offer, usage, PartialDownloads::OpenForAppend(part), part.position);
  }

 private:
  void Begin(const DccOffer& offer, const DccUsage& usage, CreatedFile file, std::uint64_t position) {
    file_ = std::move(file);
    offered_ = offer.file;
    resumed_ = position > 0;
    // Counts go on from the position, as mIRC and irssi count a resumed file.
    received_ = position;
    expected_ = offer.size;
    // An offer without a size is bounded by what the caps leave instead, and
    // is complete when the peer closes.
    limit_ = TransferLimit(offer, Limits(), usage);
    // What a resumed file already holds was counted by the try that brought it.
    Charge(limit_ - std::min(limit_, position));
    charged_ = true;
    name_ = file_.Path().filename().string();
    Log().Bot("AcceptingFile", {{"Session", std::uint64_t{Id()}}, {"Sender", offer.sender}, {"File", offer.file},
                                {"Path", file_.Path().string()}, {"FileSize", offer.size},
                                {"IP", offer.ip}, {"Port", std::uint64_t{offer.port}}, {"From", position}});
    ArmIdleTimer();
    dcc_.AcceptSendDCC(offer.ip, offer.port, offer.size, offer.file);
  }

  void OnData(std::span<const std::uint8_t> data) override {
    const std::uint64_t room = limit_ - received_;
    const bool overrun = Bytes(data.size()) > room;
    if (overrun) data = data.first(static_cast<std::size_t>(room));
    file_.Write(data.data(), data.size());
    received_ += Bytes(data.size());
    const auto ack = DccAcknowledgement(received_);
    dcc_.DCCSend(ack);
    Progress().Update(name_, received_, expected_);
    if (expected_ > 0 && received_ == expected_) {
      Complete();
    } else if (overrun) {
      keepPart_ = false;
      End("the peer sent more than the limit");
    }
  }

  void OnPeerClosed() override {
    if (expected_ == 0)
      Complete();
    else
      End("the peer closed the connection before the whole file arrived");
  }

  void Complete() {
    file_.Finish();
    Progress().Done();
    const std::filesystem::path path = resumed_ ? PartialDownloads::Finish(file_.Path()) : file_.Path();
    Log().Bot("FileReceived", {{"Session", std::uint64_t{Id()}}, {"Path", path.string()}, {"Bytes", received_}});
    End("the file is complete");
  }

  void Connected() override {
    DccSession::Connected();
    if (!Ended()) Guarded([&] { ArmRateCheck(); });
  }

  // Bytes trickled in just often enough to keep the idle timer from firing
  // would hold a slot for ever; a whole window below the rate ends it.
  void ArmRateCheck() {
    if (Limits().minRateBytesPerSecond == 0 || Limits().rateWindow.count() <= 0) return;
    windowStart_ = received_;
    rate_.expires_after(Limits().rateWindow);
    rate_.async_wait([this](const std::error_code& error) {
      if (error || Ended()) return;
      const auto windowMs = static_cast<std::uint64_t>(Limits().rateWindow.count());
      const std::uint64_t wanted = Limits().minRateBytesPerSecond * windowMs / 1000;
      if (received_ - windowStart_ < wanted) {
        keepPart_ = false;  // a trickle is not worth keeping for later
        End("slower than " + std::to_string(Limits().minRateBytesPerSecond) + " bytes/s over " +
            std::to_string(windowMs) + " ms");
        return;
      }
      ArmRateCheck();
    });
  }

  void OnEnd(std::string_view why) override {
    rate_.cancel();
    if (charged_) Refund(limit_ - std::min(limit_, received_));
    charged_ = false;
    if (!file_.IsOpen()) return;
    // Kept for a while as "<name>.part" when part of it arrived (see PartialDownloads).
    Progress().Done();
    const std::string path = file_.Path().string();
    if (keepPart_)
      Partials().Keep(file_, Sender(), offered_, expected_, received_, std::chrono::steady_clock::now());
    else
      file_.Discard();
    Log().Bot("FileIncomplete", {{"Session", std::uint64_t{Id()}}, {"Path", path},
                                 {"Bytes", received_}, {"Expected", expected_}, {"Reason", why}});
  }

  CreatedFile file_;
  std::string offered_;
  bool resumed_ = false;
  bool keepPart_ = true;
  asio::steady_timer rate_{Context()};
  std::uint64_t windowStart_ = 0;
  bool charged_ = false;
  std::string name_;
  std::uint64_t expected_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace

struct DccSessions::PendingResume {
  PendingResume(platform::AsioEventLoop& loop, const DccOffer& offer, PartialDownloads::Part kept)
      : sender(offer.sender), file(offer.file), ip(offer.ip), senderKey(offer.senderKey), size(offer.size),
        port(offer.port), part(std::move(kept)), timer(loop.Context()) {}
  DccOffer View() const { return DccOffer{sender, file, ip, size, port, Request::DCC_RECV, senderKey}; }
  std::string sender, file, ip, senderKey;
  std::uint64_t size;
  std::uint16_t port;
  PartialDownloads::Part part;
  asio::steady_timer timer;
  bool serverOnLoopback = false;
};

DccSessions::DccSessions(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress,
                         std::filesystem::path downloadDir, DccLimits limits)
    : loop_(loop), log_(log), downloadDir_(std::move(downloadDir)), limits_(limits), progress_(progress) {}

DccSessions::~DccSessions() = default;

DccUsage DccSessions::Usage(const DccOffer& offer, bool serverOnLoopback) const {
  DccUsage usage;
  usage.openSessions = sessions_.size();
  for (const auto& [id, session] : sessions_) usage.senderSessions += session->Sender() == offer.senderKey ? 1 : 0;
  usage.runBytes = runBytes_;
  if (const auto it = senderBytes_.find(offer.senderKey); it != senderBytes_.end()) usage.senderBytes = it->second;
  if (offer.type == Request::DCC_RECV) {
    // The folder is made when the first file arrives: ask its nearest existing parent.
    std::filesystem::path probe = downloadDir_.empty() ? std::filesystem::path(".") : downloadDir_;
    std::error_code error;
    while (!std::filesystem::exists(probe, error) && probe.has_relative_path() && probe != probe.parent_path())
      probe = probe.parent_path().empty() ? std::filesystem::path(".") : probe.parent_path();
    const auto space = std::filesystem::space(probe, error);
    if (!error) usage.freeDiskBytes = static_cast<std::uint64_t>(space.available);
  }
  usage.serverOnLoopback = serverOnLoopback;
  if (offer.type == Request::DCC_CHAT)
    usage.chatCoolDownLeft = coolDowns_.Left(offer.senderKey, std::chrono::steady_clock::now());
  return usage;
}

void DccSessions::Charge(const std::string& sender, std::uint64_t bytes) {
  runBytes_ += bytes;
  auto it = senderBytes_.find(sender);
  if (it == senderBytes_.end()) {
    if (senderBytes_.size() >= kMaxTrackedSenders) {
      auto smallest = senderBytes_.end();
      for (auto candidate = senderBytes_.begin(); candidate != senderBytes_.end(); ++candidate) {
        const bool open = std::any_of(sessions_.begin(), sessions_.end(),
                                      [&](const auto& entry) { return entry.second->Sender() == candidate->first; });
        if (!open && (smallest == senderBytes_.end() || candidate->second < smallest->second)) smallest = candidate;
      }
      if (smallest != senderBytes_.end()) senderBytes_.erase(smallest);
    }
    it = senderBytes_.emplace(sender, 0).first;
  }
  it->second += bytes;
}

void DccSessions::Refund(const std::string& sender, std::uint64_t bytes) {
  runBytes_ -= std::min(runBytes_, bytes);
  if (const auto it = senderBytes_.find(sender); it != senderBytes_.end()) it->second -= std::min(it->second, bytes);
}

void DccSessions::Offer(const DccOffer& offer, bool serverOnLoopback) {
  const DccUsage usage = Usage(offer, serverOnLoopback);
  if (auto reason = RefusalReason(offer, limits_, usage)) {
    log_.Bot("DccRefused", {{"Sender", offer.sender}, {"RequestType", ToString(offer.type)}, {"Reason", *reason}});
    return;
  }
  if (offer.type == Request::DCC_RECV && ctcp_) {
    // Parts are kept by the sender key, as the byte caps count: a new nick
    // of the same host resumes its part, another host with the same nick
    // never splices its bytes into someone else's file.
    if (auto part = partials_.Take(offer.senderKey, offer.file, offer.size, std::chrono::steady_clock::now())) {
      // Part of this file is here from an earlier try: ask to go on from there.
      const std::uint32_t id = ++nextId_;
      auto pending = std::make_unique<PendingResume>(loop_, offer, std::move(*part));
      pending->serverOnLoopback = serverOnLoopback;
      pending->timer.expires_after(limits_.resumeWait);
      pending->timer.async_wait([this, id, life = std::weak_ptr<void>(life_)](const std::error_code& error) {
        if (!error && !life.expired()) ResumeAnswered(id, false);
      });
      const std::string text = DccResumeText(offer.file, offer.port, pending->part.position);
      log_.Bot("ResumeAsked", {{"Session", std::uint64_t{id}}, {"Sender", offer.sender}, {"File", offer.file},
                               {"From", pending->part.position}});
      pending_.emplace(id, std::move(pending));
      ctcp_(offer.sender, text);
      return;
    }
  }
  StartSession(offer, usage, std::nullopt);
}

void DccSessions::Accepted(std::string_view sender, std::uint16_t port, std::uint64_t position,
                           const std::function<bool(std::string_view, std::string_view)>& sameNick) {
  for (auto& [id, pending] : pending_) {
    if (pending->port != port || !sameNick(pending->sender, sender)) continue;
    // Only the position we asked for: anything else would splice the file wrong.
    ResumeAnswered(id, position == pending->part.position);
    return;
  }
}

void DccSessions::ResumeAnswered(std::uint32_t id, bool accepted) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  std::unique_ptr<PendingResume> pending = std::move(found->second);
  pending_.erase(found);
  pending->timer.cancel();
  log_.Bot(accepted ? "ResumeAccepted" : "ResumeNotAccepted",
           {{"Session", std::uint64_t{id}}, {"From", pending->part.position}});
  const DccOffer offer = pending->View();
  // Other transfers ran meanwhile: the caps are asked again.
  const DccUsage usage = Usage(offer, pending->serverOnLoopback);
  const auto reason = RefusalReason(offer, limits_, usage);
  if (!accepted || reason) {
    std::error_code ignored;
    std::filesystem::remove(pending->part.path, ignored);
  }
  if (reason) {
    log_.Bot("DccRefused", {{"Sender", offer.sender}, {"RequestType", ToString(offer.type)}, {"Reason", *reason}});
    return;
  }
  StartSession(offer, usage, accepted ? std::optional(pending->part) : std::nullopt);
}

void DccSessions::StartSession(const DccOffer& offer, const DccUsage& usage,
                               std::optional<PartialDownloads::Part> resume) {
  const std::uint32_t id = ++nextId_;
  std::unique_ptr<DccSession> session;
  if (offer.type == Request::DCC_CHAT)
    session = std::make_unique<ChatSession>(*this, id, std::string(offer.senderKey));
  else
    session = std::make_unique<FileSession>(*this, id, std::string(offer.senderKey));
  DccSession& started = *session;
  sessions_.emplace(id, std::move(session));
  try {
    if (resume)
      started.Resume(offer, usage, *resume);
    else
      started.Start(offer, usage);
  } catch (const std::exception& error) {
    log_.Bot("DccFailed", {{"Session", std::uint64_t{id}}, {"What", error.what()}});
    started.End(error.what());
  }
}

void DccSessions::CloseAll() {
  pending_.clear();
  // End() only marks sessions for removal, so the map stays as it is meanwhile.
  for (auto& [id, session] : sessions_) session->End("the bot is stopping");
}

void DccSessions::Finished(std::uint32_t id) {
  asio::post(loop_.Context(), [this, id, life = std::weak_ptr<int>(life_)] {
    if (life.expired()) return;
    sessions_.erase(id);
  });
}

}  // namespace tavlo::bot
