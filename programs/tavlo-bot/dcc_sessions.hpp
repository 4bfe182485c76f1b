#pragma once
// The bot's DCC sessions: chats it echoes, and files it receives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavlo/irc_enums.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo-bot/chat_cool_downs.hpp"
#include "tavlo-bot/dcc_limits.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/partial_downloads.hpp"
#include "tavlo-bot/progress.hpp"

namespace tavlo::bot {

struct DccOffer {
  std::string_view sender;
  std::string_view file;
  std::string_view ip;
  std::uint64_t size = 0;
  std::uint16_t port = 0;
  Request type = Request::DCC_CHAT;
  // Who the caps of one sender count against: the host of the sender's mask
  // (a new nick does not make a new sender), or the nick when there is none.
  std::string_view senderKey;
};

// The host part of a "user@host" mask, or `nick` when the mask has none.
std::string_view SenderKey(std::string_view nick, std::string_view mask);

// What is in use when an offer arrives.
struct DccUsage {
  std::size_t openSessions = 0;
  std::size_t senderSessions = 0;
  // Bytes received so far plus what open transfers may still bring in.
  std::uint64_t runBytes = 0;
  std::uint64_t senderBytes = 0;
  // Free space on the download folder's disk; unknown: not checked.
  std::optional<std::uint64_t> freeDiskBytes;
  // A bot whose server is on loopback is being tested on this machine, and
  // its peers are too.
  bool serverOnLoopback = false;
  // Set: the sender's last chat ran its longest time, and its cool-down
  // has this long to go (a chat offer is refused).
  std::optional<std::chrono::milliseconds> chatCoolDownLeft;
};

// Why an offer is refused, or nothing when it may be taken.
std::optional<std::string> RefusalReason(const DccOffer& offer, const DccLimits& limits, const DccUsage& usage);

// The most a DCC SEND taken with `usage` may bring in: its offered size, or
// for an offer without one whatever the caps and the disk leave.
std::uint64_t TransferLimit(const DccOffer& offer, const DccLimits& limits, const DccUsage& usage);

class DccSession;

class DccSessions {
 public:
  DccSessions(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, std::filesystem::path downloadDir,
              DccLimits limits);
  ~DccSessions();
  DccSessions(const DccSessions&) = delete;
  DccSessions& operator=(const DccSessions&) = delete;

  // Takes an offer of the RequestDCC event, or refuses it (logged).
  void Offer(const DccOffer& offer, bool serverOnLoopback);
  // Ends every session; files not yet complete are kept for resuming (see DccLimits::partial).
  void CloseAll();
  // How to send a CTCP request (DCC RESUME); without it nothing is resumed.
  void SetCtcpSender(std::function<void(std::string_view nick, std::string_view text)> send) {
    ctcp_ = std::move(send);
  }
  // A sender's DCC ACCEPT (iRC's DccAccept) of one of our RESUMEs, on
  // `port` from `position` on; `sameNick` compares nicks as the server does.
  void Accepted(std::string_view sender, std::uint16_t port, std::uint64_t position,
                const std::function<bool(std::string_view, std::string_view)>& sameNick);
  std::size_t Count() const { return sessions_.size(); }
  // Who waits after a chat that ran its longest time; shared with !chat.
  ChatCoolDowns& CoolDowns() { return coolDowns_; }

 private:
  friend class DccSession;
  // A session asks to be removed; it is destroyed once its own event handler
  // has returned, never inside it.
  void Finished(std::uint32_t id);
  DccUsage Usage(const DccOffer& offer, bool serverOnLoopback) const;
  // Byte tallies: a transfer is charged its whole limit when it starts and
  // gets back what it did not use when it ends.
  void Charge(const std::string& sender, std::uint64_t bytes);
  void Refund(const std::string& sender, std::uint64_t bytes);

  platform::AsioEventLoop& loop_;
  EventLog& log_;
  std::filesystem::path downloadDir_;
  DccLimits limits_;
  ProgressBar& progress_;
  std::uint32_t nextId_ = 0;
  std::map<std::uint32_t, std::unique_ptr<DccSession>> sessions_;
  std::uint64_t runBytes_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> senderBytes_;
  // Offers we asked to resume, waiting for the sender's ACCEPT.
  struct PendingResume;
  std::map<std::uint32_t, std::unique_ptr<PendingResume>> pending_;
  void StartSession(const DccOffer& offer, const DccUsage& usage, std::optional<PartialDownloads::Part> resume);
  void ResumeAnswered(std::uint32_t id, bool accepted);
  std::function<void(std::string_view, std::string_view)> ctcp_;
  PartialDownloads partials_{limits_.partial};
  ChatCoolDowns coolDowns_{limits_.chatCoolDown};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tavlo::bot
