#pragma once
/// \file
/// How an iRC component logs in to its account during registration.

namespace tavlo {

/// How an iRC component logs in with SASL during registration.
enum class SaslMechanism {
  None,      ///< no SASL
  Plain,     ///< account and password
  External,  ///< the TLS client certificate the connection presented
  ScramSha256,  ///< account and password, as SCRAM-SHA-256: the password never crosses the wire, and the server proves it knows it too
};

}  // namespace tavlo
