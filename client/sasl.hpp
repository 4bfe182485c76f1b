#pragma once
// The SASL pieces the negotiation sends: the PLAIN credentials, base64, and
// AUTHENTICATE lines cut to the 400 bytes a server takes in one line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::client {

inline constexpr std::size_t kAuthenticateChunk = 400;

std::string Base64(std::string_view bytes);

// PLAIN's message, base64: the account as the authorisation identity and
// again as the authentication identity, then the password, NUL between
// them. Servers and services that reject an empty authorisation identity
// take this form, and it means the same (the account logs in as itself).
std::string PlainPayload(std::string_view account, std::string_view password);

// "AUTHENTICATE <chunk>" for each 400-byte piece of the base64 payload, and
// "AUTHENTICATE +" after a last piece of exactly 400 bytes (or for an empty
// payload), so the server knows the message ended.
std::vector<std::string> AuthenticateLines(std::string_view base64);

// Overwrites the text's bytes before it is let go: a secret copied through
// here does not linger in freed memory.
void Wipe(std::string& secret) noexcept;
void Wipe(std::vector<std::string>& secrets) noexcept;

}  // namespace tavlo::client
