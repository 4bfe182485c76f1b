#pragma once
/// \file
/// The one list of an iRC component's events. IrcEvents' virtual functions,
/// IrcEventsFanout, and every sink that treats all events alike (a log writer,
/// a test recorder) are made from it, so an event added here reaches all of
/// them and none can miss one.
///
/// TAVLO_IRC_EVENTS(X) calls X(Name, (parameters), (argument names)) once per
/// event, in declared order. The names in the third field are the parameter
/// names of the second, in the same order; logs use them as keys.
///
/// Text arguments are views that stay valid until the handler returns.
//
// With state tracking on (iRC::SetStateTracking), <tavlo/state.hpp> says
// which events see their line applied to the state: all but Part, Kick and
// Disconnect, which still see the user who leaves.

#include <cstdint>
#include <string_view>

#include "tavlo/irc_enums.hpp"

// clang-format off
/// Every event of an iRC component, in order: X(Name, (parameters), (argument
/// names)) once each. IrcEvents has one virtual function per entry, named and
/// typed as listed here; the comments in the list say what each event means.
#define TAVLO_IRC_EVENTS(X)                                                                                 \
  /* Registration was handed to the socket ("USER" and "NICK"). */                                         \
  X(Connected, (), ())                                                                                      \
  X(PrivateChat, (std::string_view Sender, std::string_view Mask, std::string_view Message),               \
    (Sender, Mask, Message))                                                                                \
  X(ChannelChat, (std::string_view Sender, std::string_view Mask, std::string_view Channel,                \
                  std::string_view Message),                                                                \
    (Sender, Mask, Channel, Message))                                                                       \
  X(CTCP, (std::string_view Sender, std::string_view Mask, std::string_view Message),                      \
    (Sender, Mask, Message))                                                                                \
  X(NickAction, (std::string_view Sender, std::string_view Channel, std::string_view Message),             \
    (Sender, Channel, Message))                                                                             \
  /* Another user left the server (QUIT). */                                                                \
  X(Disconnect, (std::string_view Nick, std::string_view Mask, std::string_view Message),                  \
    (Nick, Mask, Message))                                                                                  \
  X(Part, (std::string_view Nick, std::string_view Mask, std::string_view Channel, std::string_view Message), \
    (Nick, Mask, Channel, Message))                                                                         \
  X(Join, (std::string_view Nick, std::string_view Mask, std::string_view Channel), (Nick, Mask, Channel))  \
  X(ModeStatus, (std::string_view Sender, std::string_view Mask, std::string_view Receiver,                \
                 std::string_view Channel, std::string_view Mode, ::tavlo::Mode TheMode),                   \
    (Sender, Mask, Receiver, Channel, Mode, TheMode))                                                       \
  X(ChannelStatus, (std::string_view Channel, std::string_view ChanStatus, ::tavlo::Status TheStatus),     \
    (Channel, ChanStatus, TheStatus))                                                                       \
  /* RequestType is passed by reference; the component does not read it back. */                          \
  X(RequestDCC, (std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP, \
                 std::uint64_t FileSize, std::uint16_t RemotePort, ::tavlo::Request& RequestType),          \
    (Sender, Mask, File, IP, FileSize, RemotePort, RequestType))                                            \
  /* Every received line, without its line end. */                                                          \
  X(RawData, (std::string_view RawData), (RawData))                                                         \
  X(ListChannel, (std::string_view Channel, std::string_view Users, std::string_view Topic),               \
    (Channel, Users, Topic))                                                                                \
  X(WHO, (std::string_view Message), (Message))                                                             \
  X(WHOIS, (std::string_view Message), (Message))                                                           \
  X(WHOWAS, (std::string_view Message), (Message))                                                          \
  /* USERHOST replies. */                                                                                   \
  X(DNS, (std::string_view Message), (Message))                                                             \
  X(NAMES, (std::string_view Channel, std::string_view Users), (Channel, Users))                            \
  X(MOTD, (std::string_view Message), (Message))                                                            \
  /* Number is the reply number, or 0 for the server's ERROR line. */                                       \
  X(Error, (std::int16_t Number, std::string_view ErrorMessage), (Number, ErrorMessage))                    \
  X(Notice, (std::string_view Sender, std::string_view Message), (Sender, Message))                         \
  /* A line that no handler claimed. */                                                                     \
  X(ReadData, (std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,           \
               std::string_view ThirdPart),                                                                 \
    (Sender, FirstPart, SecondPart, ThirdPart))                                                             \
                                                                                                            \
  /* Beyond the 22 events above. */                                                                         \
                                                                                                            \
  /* The server connection ended without the host asking (the server closed                                 \
     it, a socket error, or the server's ERROR line). Not raised for                                        \
     Disconnect() or for the close at the start of Connect(). */                                            \
  X(ConnectionClosed, (std::string_view Reason), (Reason))                                                  \
  /* A passive (reverse) DCC offer: the sender cannot listen, so it offers                                  \
     port 0 and a Token, and waits for the receiver to listen and answer with                               \
     the same offer carrying its own address, port and that Token                                           \
     ('DCC SEND <file> <ip> <port> <size> <token>', 'DCC CHAT chat <ip> <port>                              \
     <token>'). IP is the sender's, often 0.0.0.0. Offers with a port other                                 \
     than 0 (an answer to our own passive offer among them) stay RequestDCC.                                \
     RequestType is passed by reference; the component does not read it back. */                           \
  X(PassiveDCC, (std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP, \
                 std::uint64_t FileSize, std::string_view Token, ::tavlo::Request& RequestType),            \
    (Sender, Mask, File, IP, FileSize, Token, RequestType))                                                 \
  /* The server's welcome ("001") arrived: registration is complete. Nick is                                \
     the nick the server registered, Server its name (IrcServer() already                                   \
     holds it). The place to join channels. */                                                              \
  X(Registered, (std::string_view Nick, std::string_view Server), (Nick, Server))                           \
  /* The SASL login of registration ended, once per connection that asked                                   \
     for it. Number 903: logged in to Account. A failure has Account empty and                              \
     the server's numeric (902, 904, 905, 906, 907, 908), or 0 when the server                              \
     never got as far: it offers no SASL, refused the capability, has no                                    \
     capability negotiation, or did not answer in time. Message is the                                      \
     server's text or says which. Registration goes on either way; a host                                   \
     that needs the account calls Disconnect from here. */                                                  \
  X(SaslResult, (std::int16_t Number, std::string_view Account, std::string_view Message),                 \
    (Number, Account, Message))                                                                             \
  /* State tracking (iRC::SetStateTracking, <tavlo/state.hpp>). A NAMES list                                \
     (the drift check's, or any other after the first since our JOIN)                                      \
     differed from the tracked members; the state is already mended. Each                                  \
     text lists nicks separated by spaces: Added were missing, Removed were                                 \
     tracked but not listed, Changed had other prefix modes. Raised after                                   \
     the NAMES event of the list's 366. */                                                                  \
  X(StateDrift, (std::string_view Channel, std::string_view Added, std::string_view Removed,               \
                 std::string_view Changed),                                                                 \
    (Channel, Added, Removed, Changed))                                                                     \
  /* MONITOR (iRC::SetMonitor): a watched nick is online (730), Mask its                                    \
     user@host when the server gave it, or offline (731). */                                                \
  X(UserOnline, (std::string_view Nick, std::string_view Mask), (Nick, Mask))                               \
  X(UserOffline, (std::string_view Nick), (Nick))                                                           \
                                                                                                            \
  /* What a line says beyond the 22 events. Each comes after the event (if                                  \
     any) that the same line raises above, so a host that handles only those                                \
     sees the same sequence as before. */                                                                   \
                                                                                                            \
  /* Anyone's NICK, ours included (Nick() already holds NewNick then). */                                   \
  X(NickChange, (std::string_view Nick, std::string_view Mask, std::string_view NewNick),                  \
    (Nick, Mask, NewNick))                                                                                  \
  /* Sender put Nick (possibly us) out of Channel; after ReadData. */                                       \
  X(Kick, (std::string_view Sender, std::string_view Mask, std::string_view Channel, std::string_view Nick, \
           std::string_view Reason),                                                                        \
    (Sender, Mask, Channel, Nick, Reason))                                                                  \
  /* A TOPIC command changed a channel's topic (not the 332 reply); after                                   \
     ReadData. An empty Topic clears it. */                                                                 \
  X(TopicChange, (std::string_view Sender, std::string_view Mask, std::string_view Channel,                 \
                  std::string_view Topic),                                                                  \
    (Sender, Mask, Channel, Topic))                                                                         \
  /* Our own JOIN (plain or extended-join), after the MODE query it sends. */                               \
  X(Joined, (std::string_view Channel), (Channel))                                                          \
  /* Sender invites us to Channel; after ReadData. */                                                       \
  X(Invite, (std::string_view Sender, std::string_view Mask, std::string_view Channel),                     \
    (Sender, Mask, Channel))                                                                                \
  /* mIRC's resume handshake in a private CTCP: 'DCC RESUME <file> <port>                                   \
     <position>' asks us, as the sender of File on RemotePort, to send from                                 \
     Position on; 'DCC ACCEPT ...' is the sender's yes to our own RESUME. */                                \
  X(DccResume, (std::string_view Sender, std::string_view Mask, std::string_view File,                     \
                std::uint16_t RemotePort, std::uint64_t Position),                                          \
    (Sender, Mask, File, RemotePort, Position))                                                             \
  X(DccAccept, (std::string_view Sender, std::string_view Mask, std::string_view File,                     \
                std::uint16_t RemotePort, std::uint64_t Position),                                          \
    (Sender, Mask, File, RemotePort, Position))                                                             \
  /* An offer with a port and a Token after its numbers: the answer to our                                  \
     own passive offer with that Token (the receiver listens at IP and                                      \
     RemotePort). After the RequestDCC the same offer raises. */                                            \
  X(PassiveDCCAnswer, (std::string_view Sender, std::string_view Mask, std::string_view File,              \
                       std::string_view IP, std::uint64_t FileSize, std::uint16_t RemotePort,               \
                       std::string_view Token),                                                             \
    (Sender, Mask, File, IP, FileSize, RemotePort, Token))                                                  \
  /* The reconnect policy (iRC::SetReconnectPolicy) connects to Host and                                    \
     Port after DelayMs. Raised after the ConnectionClosed of the loss (or                                  \
     from iRC::Reconnect), unless that handler connected or disconnected. */                               \
  X(ReconnectScheduled, (std::int64_t DelayMs, std::string_view Host, std::string_view Port),              \
    (DelayMs, Host, Port))                                                                                  \
  /* The reconnect policy's wait is over: it connects to Host and Port right                                \
     after this event, with the properties as they are then (the place to                                   \
     set Nick for the new connection). */                                                                   \
  X(Reconnecting, (std::string_view Host, std::string_view Port), (Host, Port))                             \
  /* The rejoin policy (iRC::SetRejoinPolicy) joins Channel again after                                     \
     DelayMs; Attempt counts the tries since the KICK, from 1. */                                           \
  X(Rejoining, (std::string_view Channel, std::int64_t DelayMs, std::uint32_t Attempt),                    \
    (Channel, DelayMs, Attempt))                                                                            \
  /* The server refused the rejoin policy's JOIN with reply Number. */                                      \
  X(RejoinRefused, (std::string_view Channel, std::int16_t Number, std::string_view Message),              \
    (Channel, Number, Message))                                                                             \
  /* The rejoin policy stopped trying after Attempts tries. */                                              \
  X(RejoinGivenUp, (std::string_view Channel, std::uint32_t Attempts), (Channel, Attempts))                 \
  /* The nick regain policy (iRC::SetNickRegainPolicy) asks for Nick; Why is                                \
     "the holder quit", "the holder changed nick" or "a periodic try". */                                  \
  X(RegainingNick, (std::string_view Nick, std::string_view Why), (Nick, Why))                              \
  /* The server gave us back the nick the regain policy wanted. */                                          \
  X(NickRegained, (std::string_view Nick), (Nick))                                                          \
  /* IRCv3 batch: the server opened batch Reference of Type ("netsplit",                                    \
     "chathistory", "labeled-response" ...) with these Parameters, joined                                   \
     by spaces. Lines tagged with the reference belong to it until                                          \
     BatchEnded (iRC::CurrentBatch); batches may nest. After ReadData. */                                   \
  X(BatchStarted, (std::string_view Reference, std::string_view Type, std::string_view Parameters),        \
    (Reference, Type, Parameters))                                                                          \
  /* The server ended batch Reference of Type. After ReadData. */                                           \
  X(BatchEnded, (std::string_view Reference, std::string_view Type), (Reference, Type))                     \
  /* echo-message: the server's echo of our own PRIVMSG or NOTICE to Target,                                \
     raised instead of ChannelChat, PrivateChat, CTCP or Notice, so that a                                  \
     host never answers itself. Only once echo-message is acknowledged. */                                  \
  X(OwnMessage, (std::string_view Target, std::string_view Message), (Target, Message))                     \
  /* An IRCv3 standard reply: Kind is FAIL, WARN or NOTE, Command the command                               \
     it is about, Code its machine-readable code, Context the parameters                                    \
     between the code and the description joined by spaces. After ReadData. */                             \
  X(StandardReply, (std::string_view Kind, std::string_view Command, std::string_view Code,                 \
                    std::string_view Context, std::string_view Description),                                \
    (Kind, Command, Code, Context, Description))                                                            \
  /* The CTCP flood limit (iRC::SetCtcpFloodLimit) dropped this request from                                \
     Sender instead of raising its events; Dropped counts the drops so far. */                              \
  X(CtcpDropped, (std::string_view Sender, std::string_view Mask, std::string_view Message,                 \
                  std::uint64_t Dropped),                                                                   \
    (Sender, Mask, Message, Dropped))                                                                      \
  /* Strict Transport Security (iRC::SetStsPolicy): over TLS with a verified                               \
     certificate, the server's sts offer stored the policy for Host (the TLS                                \
     Port we are connected on) for Duration seconds, or removed it (Duration                                \
     0). See iRC::StsPolicies. */                                                                           \
  X(StsPolicy, (std::string_view Host, std::uint16_t Port, std::int64_t Duration), (Host, Port, Duration)) \
  /* Strict Transport Security: a plain connection to Host is replaced by a                                 \
     TLS one on Port, because the server offered sts with that port                                         \
     (Reason "offered") or a stored policy names the host (Reason "stored").                                \
     Right before the TLS connection starts. */                                                             \
  X(StsUpgrade, (std::string_view Host, std::uint16_t Port, std::string_view Reason), (Host, Port, Reason))
// clang-format on
