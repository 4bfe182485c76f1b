#include "tavlo-bot/command_router.hpp"

#include <ctime>

#include "tavlo-bot/commands.hpp"
#include "tavlo-bot/dcc_sessions.hpp"

namespace tavlo::bot {
namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string RefusalText(ServeAllow allow) {
  switch (allow) {
    case ServeAllow::Account: return "!files and !get are for users logged in to an account, in one of my channels";
    case ServeAllow::Voice: return "!files and !get are for users with voice in one of my channels";
    case ServeAllow::Op: return "!files and !get are for channel operators in one of my channels";
    case ServeAllow::Anyone: break;
  }
  return {};
}

}  // namespace

CommandRouter::CommandRouter(platform::Services& services, EventLog& log, const BotConfig& config, Parts parts)
    : services_(services), log_(log), config_(config), parts_(parts), abuse_(config.ignore, config.commands) {}

void CommandRouter::ChannelChat(std::string_view sender, std::string_view mask, std::string_view channel,
                                std::string_view message) {
  Message(sender, mask, channel, true, message);
}

void CommandRouter::PrivateChat(std::string_view sender, std::string_view mask, std::string_view message) {
  Message(sender, mask, sender, false, message);
}

void CommandRouter::Message(std::string_view sender, std::string_view mask, std::string_view replyTo, bool channel,
                            std::string_view message) {
  if (Screened(sender, mask, message)) return;
  if (OfferCommand(sender, mask, message)) return;
  if (const auto reply = CommandReply(message); reply && parts_.sender.TakeReplyToken())
    parts_.sender.Message(replyTo, *reply, channel);
}

void CommandRouter::Ctcp(std::string_view sender, std::string_view mask, std::string_view request) {
  if (IgnoredSender(sender, mask)) return;
  if (const auto reply = CtcpReply(request, LocalNow()); reply && parts_.sender.TakeReplyToken())
    parts_.sender.Notice(sender, *reply);
  MalformedOffer(sender, request);
}

void CommandRouter::MalformedOffer(std::string_view sender, std::string_view request) {
  const auto notice = MalformedOfferNotice(request);
  if (!notice) return;
  log_.Bot("DccRefused", {{"Sender", sender}, {"Reason", *notice}});
  // Without --no-dcc the sender learns why nothing happens; with it, the
  // bot says nothing to offers at all.
  if (!config_.dcc.accept || parts_.connection.Leaving() || !parts_.sender.TakeReplyToken()) return;
  parts_.sender.Notice(sender, *notice);
}

bool CommandRouter::OfferCommand(std::string_view sender, std::string_view mask, std::string_view message) {
  if (config_.dcc.accept && ChatOffers::IsCommand(message)) {
    if (!parts_.connection.Leaving() && parts_.sender.TakeReplyToken())
      parts_.chats.Command(sender, SenderKey(sender, mask));
    return true;
  }
  if (!parts_.files || !FileServer::IsCommand(message)) return false;
  if (parts_.connection.Leaving()) return true;
  if (FileServer::IsListOrGet(message) && !parts_.channels.HasStanding(sender, config_.serveAllow)) {
    log_.Bot("ServeRefused", {{"Nick", sender}, {"Needs", ServeAllowName(config_.serveAllow)}});
    if (parts_.sender.TakeReplyToken()) parts_.sender.Notice(sender, RefusalText(config_.serveAllow));
    return true;
  }
  parts_.files->Command(sender, mask, message);  // each line it sends takes a reply token
  return true;
}

bool CommandRouter::Screened(std::string_view sender, std::string_view mask, std::string_view message) {
  if (IgnoredSender(sender, mask)) return true;
  if (!IsCostlyCommand(message) || abuse_.TakeCommand(SenderKey(sender, mask), services_.Now())) return false;
  NoteDrop("command", sender);
  return true;
}

void CommandRouter::CtcpDropped(std::string_view sender) { NoteDrop("ctcp", sender); }

bool CommandRouter::IgnoredSender(std::string_view sender, std::string_view mask) {
  if (!abuse_.Ignored(sender, mask)) return false;
  NoteDrop("ignored", sender);
  return true;
}

void CommandRouter::NoteDrop(std::string_view what, std::string_view nick) {
  AbuseLimits::Report report;
  if (!abuse_.Dropped(what, services_.Now(), report)) return;
  log_.Bot("Dropped", {{"What", what}, {"Nick", nick}, {"Count", report.count}, {"Total", report.total}});
}

}  // namespace tavlo::bot
