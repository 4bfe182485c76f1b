#pragma once
// The client side of SCRAM-SHA-256 (RFC 5802 with SHA-256, RFC 7677): the
// three messages a login exchanges, and the check that the server knew the
// password too (its signature). Every key derived from the password lives in
// this object and is overwritten when it goes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::client {

class ScramSha256 {
 public:
  // The most PBKDF2 rounds a server may ask for: more would hold the event
  // loop for longer than a login is worth (600,000 take about 0.2 s).
  static constexpr std::uint32_t kMaxIterations = 600000;

  // `clientNonce` printable ASCII without a comma; empty: 24 random characters.
  ScramSha256(std::string_view user, std::string_view password, std::string clientNonce = {});
  ~ScramSha256();
  ScramSha256(const ScramSha256&) = delete;
  ScramSha256& operator=(const ScramSha256&) = delete;

  // "n,,n=<user>,r=<nonce>".
  std::string ClientFirst() const;
  // The answer to the server's first message ("r=...,s=...,i=..."), or
  // nullopt with `problem` set when that message is not one this login can
  // take (a nonce that does not extend ours, a bad salt, too many rounds).
  std::optional<std::string> ClientFinal(std::string_view serverFirst, std::string& problem);
  // Whether the server's last message ("v=...") carries the signature only
  // a server that knows the password can make; `problem` says why not.
  bool Verify(std::string_view serverFinal, std::string& problem) const;

 private:
  using Digest = std::array<unsigned char, 32>;

  std::string user_;      // escaped for the message ("=" and "," written =3D and =2C)
  std::string password_;  // wiped
  std::string clientNonce_;
  Digest serverSignature_{};  // wiped
  bool signatureKnown_ = false;
};

// Base64 read back; nullopt for anything that is not canonical base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tavlo::client
