// Offer and resume texts, written and read.
#include "tavlo/dcc_offer_text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

#include "convert/dcc_tokens.hpp"
#include "convert/decimal_number.hpp"

namespace tavlo {
namespace {

template <typename Number>
bool ReadNumber(std::optional<std::string_view> word, Number& out) {
  if (!word) return false;
  const auto number = convert::ParseDecimal<Number>(*word);
  if (number) out = *number;
  return number.has_value();
}

std::string WithToken(std::string text, std::string_view token) {
  if (!token.empty()) text.append(" ").append(token);
  return text;
}

std::string ResumeLike(std::string_view word, std::string_view name, std::uint16_t port, std::uint64_t position) {
  return std::string(word) + " " + DccFileNameToken(name) + " " + std::to_string(port) + " " +
         std::to_string(position);
}

}  // namespace

std::string DccAddressToken(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return std::to_string(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return text;
  throw std::invalid_argument("not an IP address to offer: " + text);
}

std::string DccFileNameToken(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("a DCC offer needs a file name");
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f' || c == '"')
      throw std::invalid_argument("a DCC file name cannot carry quotes or control characters");
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

std::string DccSendText(std::string_view name, std::string_view address, std::uint16_t port, std::uint64_t size,
                        std::string_view token) {
  return WithToken("DCC SEND " + DccFileNameToken(name) + " " + DccAddressToken(address) + " " +
                       std::to_string(port) + " " + std::to_string(size),
                   token);
}

std::string DccChatText(std::string_view address, std::uint16_t port, std::string_view token) {
  return WithToken("DCC CHAT chat " + DccAddressToken(address) + " " + std::to_string(port), token);
}

std::string DccResumeText(std::string_view name, std::uint16_t port, std::uint64_t position) {
  return ResumeLike("DCC RESUME", name, port, position);
}

std::string DccAcceptText(std::string_view name, std::uint16_t port, std::uint64_t position) {
  return ResumeLike("DCC ACCEPT", name, port, position);
}

std::optional<DccResumeRequest> ParseDccResume(std::string_view ctcp) {
  const convert::DccText text = convert::ReadDccText(ctcp, convert::DccSpacing::kRuns);
  if (text.verb != convert::DccVerb::kResume && text.verb != convert::DccVerb::kAccept) return std::nullopt;
  if (!text.file) return std::nullopt;
  DccResumeRequest request;
  request.accept = text.verb == convert::DccVerb::kAccept;
  request.file = std::string(*text.file);
  if (!ReadNumber(text.port, request.port) || !ReadNumber(text.size, request.position)) return std::nullopt;
  if (text.token) request.token = std::string(*text.token);
  return request;
}

std::optional<DccOfferFields> ParseDccOffer(std::string_view ctcp) {
  const convert::DccText text = convert::ReadDccText(ctcp, convert::DccSpacing::kSingle);
  if (text.verb != convert::DccVerb::kChat && text.verb != convert::DccVerb::kSend) return std::nullopt;
  if (!text.file || !text.address) return std::nullopt;
  DccOfferFields offer;
  offer.chat = text.verb == convert::DccVerb::kChat;
  if (!offer.chat) offer.file = std::string(*text.file);
  std::uint32_t number = 0;
  if (ReadNumber(text.address, number)) {
    in_addr v4{};
    v4.s_addr = htonl(number);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, dotted, sizeof dotted);
    offer.address = dotted;
  } else {
    in6_addr v6{};
    const std::string literal(*text.address);
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::nullopt;
    offer.address = literal;
  }
  if (!ReadNumber(text.port, offer.port)) return std::nullopt;
  if (!offer.chat && !ReadNumber(text.size, offer.size)) return std::nullopt;
  if (text.token) offer.token = std::string(*text.token);
  return offer;
}

}  // namespace tavlo
