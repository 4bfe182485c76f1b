#include "client/sasl.hpp"

namespace tavlo::client {

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string PlainPayload(std::string_view account, std::string_view password) {
  std::string message;
  message.reserve(2 * account.size() + password.size() + 2);
  message.append(account).push_back('\0');
  message.append(account).push_back('\0');
  message.append(password);
  std::string encoded = Base64(message);
  Wipe(message);
  return encoded;
}

std::vector<std::string> AuthenticateLines(std::string_view base64) {
  // Each line is built in one buffer of its final size, and the list is
  // sized up front: no piece of the payload is left in a freed buffer.
  std::vector<std::string> lines;
  lines.reserve(base64.size() / kAuthenticateChunk + 1);
  constexpr std::string_view kCommand = "AUTHENTICATE ";
  for (std::size_t at = 0; at < base64.size(); at += kAuthenticateChunk) {
    const std::string_view piece = base64.substr(at, kAuthenticateChunk);
    std::string& line = lines.emplace_back();
    line.reserve(kCommand.size() + piece.size());
    line.append(kCommand).append(piece);
  }
  if (base64.size() % kAuthenticateChunk == 0) lines.emplace_back("AUTHENTICATE +");
  return lines;
}

void Wipe(std::string& secret) noexcept {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

void Wipe(std::vector<std::string>& secrets) noexcept {
  for (std::string& s : secrets) Wipe(s);
  secrets.clear();
}

}  // namespace tavlo::client
