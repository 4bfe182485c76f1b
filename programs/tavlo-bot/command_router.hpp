#pragma once
// What users ask of the bot, one part of the bot: a channel or private
// message goes to the chat offers (!chat), the file server (!files, !get,
// !queue) or the plain commands (!ping, !echo); a CTCP request gets its
// answer. Ignored users and users over their command bucket are dropped
// first, and counted; every answer takes a reply token. Nothing new is taken
// on once the bot is leaving.

#include <string_view>

#include "tavlo-bot/abuse_limits.hpp"
#include "tavlo-bot/bot_channels.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/bot_connection.hpp"
#include "tavlo-bot/bot_sender.hpp"
#include "tavlo-bot/chat_offers.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/file_server.hpp"

namespace tavlo::bot {

class CommandRouter {
 public:
  struct Parts {
    BotSender& sender;
    const BotConnection& connection;
    const BotChannels& channels;
    ChatOffers& chats;
    FileServer* files;  // with --serve-dir only
  };
  CommandRouter(platform::Services& services, EventLog& log, const BotConfig& config, Parts parts);

  void ChannelChat(std::string_view sender, std::string_view mask, std::string_view channel,
                   std::string_view message);
  void PrivateChat(std::string_view sender, std::string_view mask, std::string_view message);
  void Ctcp(std::string_view sender, std::string_view mask, std::string_view request);
  // The component dropped a CTCP request over its flood limit.
  void CtcpDropped(std::string_view sender);
  // A user the bot ignores (--ignore): true, and the drop counted. Their
  // messages, CTCP requests and DCC offers all ask this first.
  bool IgnoredSender(std::string_view sender, std::string_view mask);

 private:
  // The reply to a message, if any, goes to `replyTo`.
  void Message(std::string_view sender, std::string_view mask, std::string_view replyTo, bool channel,
               std::string_view message);
  // An ignored user's line, or a command over the user's bucket: dropped and counted.
  bool Screened(std::string_view sender, std::string_view mask, std::string_view message);
  void NoteDrop(std::string_view what, std::string_view nick);
  // Answers !chat, and !files, !get and !queue when serving files; false for other text.
  bool OfferCommand(std::string_view sender, std::string_view mask, std::string_view message);
  void MalformedOffer(std::string_view sender, std::string_view request);

  platform::Services& services_;
  EventLog& log_;
  const BotConfig& config_;
  Parts parts_;
  AbuseLimits abuse_;
};

}  // namespace tavlo::bot
