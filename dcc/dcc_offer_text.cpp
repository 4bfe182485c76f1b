// Offer and resume texts, written and read.
#include "tavlo/dcc_offer_text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

namespace tavlo {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Cuts words off the front; a word that opens with a double quote runs to
// the closing one (or to the end when there is none).
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> Next(bool mayBeQuoted = false) {
    rest_.remove_prefix(std::min(rest_.find_first_not_of(' '), rest_.size()));
    if (rest_.empty()) return std::nullopt;
    if (mayBeQuoted && rest_.front() == '"') {
      const std::size_t close = rest_.find('"', 1);
      const std::string_view word = rest_.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      rest_.remove_prefix(close == std::string_view::npos ? rest_.size() : close + 1);
      return word;
    }
    const std::size_t end = std::min(rest_.find(' '), rest_.size());
    const std::string_view word = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  std::string_view rest_;
};

template <typename Number>
bool ReadNumber(std::optional<std::string_view> word, Number& out) {
  if (!word || word->empty()) return false;
  const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), out);
  return error == std::errc() && end == word->data() + word->size();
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
  if (!ctcp.empty() && ctcp.front() == '\x01') ctcp.remove_prefix(1);
  ctcp = ctcp.substr(0, ctcp.find('\x01'));
  Words words(ctcp);
  const auto dcc = words.Next();
  if (!dcc || !EqualsIgnoreCase(*dcc, "DCC")) return std::nullopt;
  const auto kind = words.Next();
  if (!kind) return std::nullopt;
  DccResumeRequest request;
  if (EqualsIgnoreCase(*kind, "ACCEPT"))
    request.accept = true;
  else if (!EqualsIgnoreCase(*kind, "RESUME"))
    return std::nullopt;
  const auto file = words.Next(true);
  if (!file) return std::nullopt;
  request.file = std::string(*file);
  if (!ReadNumber(words.Next(), request.port) || !ReadNumber(words.Next(), request.position)) return std::nullopt;
  if (const auto token = words.Next()) request.token = std::string(*token);
  return request;
}

std::optional<DccOfferFields> ParseDccOffer(std::string_view ctcp) {
  if (!ctcp.empty() && ctcp.front() == '\x01') ctcp.remove_prefix(1);
  ctcp = ctcp.substr(0, ctcp.find('\x01'));
  Words words(ctcp);
  const auto dcc = words.Next();
  const auto kind = words.Next();
  if (!dcc || !kind || !EqualsIgnoreCase(*dcc, "DCC")) return std::nullopt;
  DccOfferFields offer;
  offer.chat = EqualsIgnoreCase(*kind, "CHAT");
  if (!offer.chat && !EqualsIgnoreCase(*kind, "SEND")) return std::nullopt;
  const auto file = words.Next(true);
  const auto address = words.Next();
  if (!file || !address) return std::nullopt;
  if (!offer.chat) offer.file = std::string(*file);
  std::uint32_t number = 0;
  if (ReadNumber(address, number)) {
    in_addr v4{};
    v4.s_addr = htonl(number);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    offer.address = text;
  } else {
    in6_addr v6{};
    const std::string literal(*address);
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::nullopt;
    offer.address = literal;
  }
  if (!ReadNumber(words.Next(), offer.port)) return std::nullopt;
  if (!offer.chat && !ReadNumber(words.Next(), offer.size)) return std::nullopt;
  if (const auto token = words.Next()) offer.token = std::string(*token);
  return offer;
}

}  // namespace tavlo
