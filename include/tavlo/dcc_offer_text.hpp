#pragma once
/// \file
/// The CTCP texts of DCC offers and of resuming, without the \\x01 markers:
/// the host sends them with `PrivateChat(nick, "\x01" + text + "\x01")`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

/// An address as an offer names it: IPv4 as its unsigned 32-bit number
/// ("127.0.0.1" -> "2130706433"), IPv6 as the literal ("::1"). Anything that
/// is neither throws std::invalid_argument.
std::string DccAddressToken(std::string_view address);

/// A file name as an offer carries it: in double quotes when it holds a space.
/// Names that are empty or hold a double quote or a control character (CR,
/// LF, NUL, \\x01 ...) throw std::invalid_argument: they cannot be carried.
std::string DccFileNameToken(std::string_view name);

/// 'DCC SEND "my file.txt" 2130706433 5000 1024', with ' `<token>`' appended
/// when the token is not empty (a passive offer, or the answer to one).
std::string DccSendText(std::string_view name, std::string_view address, std::uint16_t port, std::uint64_t size,
                        std::string_view token = {});
/// 'DCC CHAT chat 2130706433 5000', with ' `<token>`' when one is given.
std::string DccChatText(std::string_view address, std::uint16_t port, std::string_view token = {});

/// mIRC's resume handshake: the receiver asks with 'DCC RESUME `<name> <port>
/// <position>`', the sender agrees with 'DCC ACCEPT `<name> <port> <position>`'
/// and then sends from that position on.
std::string DccResumeText(std::string_view name, std::uint16_t port, std::uint64_t position);
/// The sender's answer to a DccResumeText request: the same fields after ACCEPT.
std::string DccAcceptText(std::string_view name, std::uint16_t port, std::uint64_t position);

/// A DCC RESUME or DCC ACCEPT, read by ParseDccResume.
struct DccResumeRequest {
  bool accept = false;  ///< DCC ACCEPT (the sender's answer) rather than DCC RESUME
  std::string file;     ///< quotes removed
  std::uint16_t port = 0;  ///< the port of the offer it refers to
  std::uint64_t position = 0;  ///< the file position to continue from
  std::string token;    ///< passive resumes carry the offer's token after the position
};

/// A DCC SEND or DCC CHAT offer, read by ParseDccOffer.
struct DccOfferFields {
  bool chat = false;      ///< DCC CHAT rather than DCC SEND
  std::string file;       ///< quotes removed; empty for a chat
  std::string address;    ///< "127.0.0.1" (from the number) or an IPv6 literal
  std::uint16_t port = 0;  ///< 0 for a passive offer
  std::uint64_t size = 0;  ///< the file's size; 0 for a chat
  std::string token;      ///< a passive offer's, or an answer's to one
};

/// Reads 'DCC SEND …' or 'DCC CHAT …' with its token, which the component's
/// RequestDCC event does not carry: a host that made a passive offer matches
/// the answer by it. Nothing when a number is missing or out of range.
std::optional<DccOfferFields> ParseDccOffer(std::string_view ctcp);

/// Reads 'DCC RESUME …' or 'DCC ACCEPT …' (markers may be present; the words
/// DCC, RESUME and ACCEPT in any letter case). Nothing for other text or when
/// the port or position is not a number in range.
std::optional<DccResumeRequest> ParseDccResume(std::string_view ctcp);

}  // namespace tavlo
