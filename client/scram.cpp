#include "client/scram.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>

#include "client/sasl.hpp"
#include "tavlo/secret.hpp"

namespace tavlo::client {
namespace {

using Digest = std::array<unsigned char, 32>;

// Wipes what it holds when it goes, whichever way the login ends.
struct WipedDigest {
  Digest bytes{};
  ~WipedDigest() { WipeBytes(bytes.data(), bytes.size()); }
};

struct WipedText {
  std::string text;
  ~WipedText() { Wipe(text); }
};

bool Hmac(const Digest& key, std::string_view data, Digest& out) {
  unsigned size = 0;
  return ::HMAC(::EVP_sha256(), key.data(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size) != nullptr &&
         size == out.size();
}

std::string_view AsText(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The attribute `name` ("r", "s", "i", "v", "e") of a SCRAM message, or
// nullopt when the message has none.
std::optional<std::string_view> Attribute(std::string_view message, char name) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find(',', start);
    if (end == std::string_view::npos) end = message.size();
    const std::string_view field = message.substr(start, end - start);
    if (field.size() >= 2 && field[0] == name && field[1] == '=') return field.substr(2);
    start = end + 1;
  }
  return std::nullopt;
}

std::string RandomNonce() {
  std::array<unsigned char, 18> random{};
  if (::RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    throw std::runtime_error("no random bytes for the SCRAM nonce");
  return Base64(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && last && k >= 2) {
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a character after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Canonical only: the bits padding leaves over are zero, so one
    // signature has one spelling.
    if ((padding == 1 && (v[2] & 3) != 0) || (padding == 2 && (v[1] & 15) != 0)) return std::nullopt;
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

ScramSha256::ScramSha256(std::string_view user, std::string_view password, std::string clientNonce)
    : password_(password), clientNonce_(clientNonce.empty() ? RandomNonce() : std::move(clientNonce)) {
  for (const char c : user) {
    if (c == '=')
      user_ += "=3D";
    else if (c == ',')
      user_ += "=2C";
    else
      user_ += c;
  }
}

ScramSha256::~ScramSha256() {
  Wipe(password_);
  WipeBytes(serverSignature_.data(), serverSignature_.size());
}

std::string ScramSha256::ClientFirst() const { return "n,,n=" + user_ + ",r=" + clientNonce_; }

std::optional<std::string> ScramSha256::ClientFinal(std::string_view serverFirst, std::string& problem) {
  const auto fail = [&problem](const char* why) -> std::optional<std::string> {
    problem = why;
    return std::nullopt;
  };
  if (serverFirst.substr(0, 2) == "m=") return fail("the server asks for a SCRAM extension");
  const auto nonce = Attribute(serverFirst, 'r');
  const auto saltText = Attribute(serverFirst, 's');
  const auto roundsText = Attribute(serverFirst, 'i');
  if (!nonce || !saltText || !roundsText) return fail("the server's SCRAM challenge is incomplete");
  if (nonce->size() <= clientNonce_.size() || nonce->substr(0, clientNonce_.size()) != clientNonce_)
    return fail("the server's SCRAM nonce does not extend ours");
  const std::optional<std::string> salt = Base64Decode(*saltText);
  if (!salt || salt->empty()) return fail("the server's SCRAM salt is not base64");
  std::uint32_t rounds = 0;
  const auto [end, error] = std::from_chars(roundsText->data(), roundsText->data() + roundsText->size(), rounds);
  if (error != std::errc() || end != roundsText->data() + roundsText->size() || rounds == 0)
    return fail("the server's SCRAM iteration count is not a number");
  if (rounds > kMaxIterations) return fail("the server asks for more than 600000 SCRAM iterations");

  WipedDigest salted, clientKey, storedKey, clientSignature, serverKey;
  if (::PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()),
                          reinterpret_cast<const unsigned char*>(salt->data()), static_cast<int>(salt->size()),
                          static_cast<int>(rounds), ::EVP_sha256(), static_cast<int>(salted.bytes.size()),
                          salted.bytes.data()) != 1)
    return fail("SCRAM key derivation failed");
  const std::string withoutProof = "c=biws,r=" + std::string(*nonce);
  const std::string authMessage = ClientFirst().substr(3) + "," + std::string(serverFirst) + "," + withoutProof;
  if (!Hmac(salted.bytes, "Client Key", clientKey.bytes) ||
      ::SHA256(clientKey.bytes.data(), clientKey.bytes.size(), storedKey.bytes.data()) == nullptr ||
      !Hmac(storedKey.bytes, authMessage, clientSignature.bytes) || !Hmac(salted.bytes, "Server Key", serverKey.bytes) ||
      !Hmac(serverKey.bytes, authMessage, serverSignature_))
    return fail("SCRAM key derivation failed");
  signatureKnown_ = true;
  WipedDigest proof;
  for (std::size_t i = 0; i < proof.bytes.size(); ++i)
    proof.bytes[i] = static_cast<unsigned char>(clientKey.bytes[i] ^ clientSignature.bytes[i]);
  WipedText proofText{Base64(AsText(proof.bytes))};
  return withoutProof + ",p=" + proofText.text;
}

bool ScramSha256::Verify(std::string_view serverFinal, std::string& problem) const {
  if (const auto error = Attribute(serverFinal, 'e')) {
    // The server's words, printable ASCII only and cut short: they end up in the host's logs.
    problem = "the server refused the SCRAM login: ";
    for (const char c : error->substr(0, 100))
      if (c >= ' ' && c <= '~') problem.push_back(c);
    return false;
  }
  const auto signature = Attribute(serverFinal, 'v');
  const std::optional<std::string> bytes = signature ? Base64Decode(*signature) : std::nullopt;
  if (!signatureKnown_ || !bytes || *bytes != AsText(serverSignature_)) {
    problem = "the server's SCRAM signature is wrong: it does not know the password";
    return false;
  }
  return true;
}

}  // namespace tavlo::client
