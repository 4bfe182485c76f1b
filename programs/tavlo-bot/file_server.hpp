#pragma once
// --serve-dir: "!files" lists what the folder holds (paged, by NOTICE) and
// "!get NAME" offers one file by DCC SEND. Sends are limited per user and in
// all; requests beyond that wait in a bounded queue and are told their place.
// A peer may resume (DCC RESUME), never beyond the file's end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc_offer.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/served_folder.hpp"

namespace tavlo::bot {

struct FileServerLimits {
  std::size_t totalSends = 3;    // sends (offered or running) at once
  std::size_t sendsPerUser = 1;  // of them, for one nick
  std::size_t queueLength = 20;  // requests waiting, all users
  std::size_t queuedPerUser = 3;
  std::size_t pageSize = 10;     // files per !files page
  std::size_t maxListed = kMaxServedFiles;  // folder entries looked at for !files
  // Offer ports, waiting and stall timeouts, window, and a rate per send.
  DccOfferLimits offer;
  // A send whose receiver acknowledges less than minRateBytesPerSecond over
  // a whole rateWindow ends: acknowledging a byte now and then (which keeps
  // the stall timeout from firing) cannot hold a slot for ever. 0: no minimum.
  std::uint64_t minRateBytesPerSecond = 1024;
  std::chrono::milliseconds rateWindow = std::chrono::seconds(30);
  // The address offers name; empty: the local address of the IRC connection.
  std::string offerAddress;
  // The address offers listen on; empty: the local address of the IRC
  // connection (0.0.0.0 while none is known).
  std::string listenAddress;
  // Only the address in the requester's IRC host may connect (when that host
  // is an address). Off by default: behind a bouncer the two differ.
  bool checkPeer = false;
  // Passive offers (port 0 and a token) for a bot that cannot be reached:
  // the peer listens and answers, and the bot connects out. The address an
  // answer names obeys the rules of received offers (AddressRefusal); loopback
  // is allowed with this (--dcc-allow-loopback) or a server on loopback.
  bool passive = false;
  bool allowLoopback = false;
};

class FileServer {
 public:
  struct Hooks {
    std::function<void(std::string_view nick, std::string_view text)> notice;
    // Sends a CTCP request (the text without markers) in a PRIVMSG.
    std::function<void(std::string_view nick, std::string_view text)> ctcp;
    // The local address of the connection to the IRC server.
    std::function<std::string()> localAddress;
    // Takes one line of the bot's reply budget; false: the line is not sent.
    // Every line this sends (NOTICE or CTCP) takes one first. Unset: no budget.
    std::function<bool()> replyToken;
    // Whether two nicks are one under the server's case mapping
    // (iRC::SameNick: "[bob]" and "{bob}" under rfc1459). Unset: ASCII case.
    std::function<bool(std::string_view, std::string_view)> sameNick;
  };

  FileServer(platform::AsioEventLoop& loop, EventLog& log, std::filesystem::path folder, FileServerLimits limits,
             Hooks hooks);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // True for "!files …", "!get …" and "!queue": the messages this answers.
  static bool IsCommand(std::string_view message);
  // !files or !get (not !queue): the commands --serve-allow limits.
  static bool IsListOrGet(std::string_view message);
  // Answers one of them from `nick` (whose IRC host is the part of `mask`
  // after '@').
  void Command(std::string_view nick, std::string_view mask, std::string_view message);
  // A peer's DCC RESUME (iRC's DccResume) for one of our offers: on `port`,
  // or port 0 and the `token` of a passive offer.
  void Resume(std::string_view nick, std::uint16_t port, std::uint64_t position, std::string_view token);
  // A peer's answer to one of our passive offers (iRC's PassiveDCCAnswer):
  // it listens at `address` and `port`.
  void PassiveAnswer(std::string_view nick, std::string_view file, std::string_view address, std::uint16_t port,
                     std::string_view token);
  // Whether an offer from `nick` of `file` (a RequestDCC) is the answer to a
  // passive offer of ours that waits for one: ours to send, not a file to
  // receive. The component raises the offer first, then PassiveDCCAnswer.
  bool AwaitsAnswer(std::string_view nick, std::string_view file) const;
  // Ends every send and empties the queue.
  void CloseAll();

  std::size_t Sending() const { return sends_.size(); }
  // Scans of the folder for !files so far.
  std::uint64_t FolderScans() const { return folder_.Scans(); }
  std::size_t Waiting() const { return queue_.size(); }

 private:
  struct Send;
  struct Waiter {
    std::string nick, host;
    ServedFile file;
  };
  // A line of the reply budget, and a NOTICE that takes one.
  bool Reply();
  bool SameNick(std::string_view a, std::string_view b) const;
  void Notice(std::string_view nick, std::string_view text);

  void Get(std::string_view nick, std::string_view host, std::string_view name);
  void ReportQueue(std::string_view nick);
  std::size_t SendsOf(std::string_view nick) const;
  std::size_t WaitingOf(std::string_view nick) const;
  bool HasRoomFor(std::string_view nick) const;
  void Start(Waiter request);
  void Ended(std::uint32_t id);
  void StartWaiting();

  platform::AsioEventLoop& loop_;
  EventLog& log_;
  ServeFolder folder_;
  FileServerLimits limits_;
  Hooks hooks_;
  std::uint32_t nextId_ = 0;
  std::map<std::uint32_t, std::unique_ptr<Send>> sends_;
  std::deque<Waiter> queue_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tavlo::bot
