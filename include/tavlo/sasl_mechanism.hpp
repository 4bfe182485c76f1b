#pragma once
/// \file
/// How an iRC component logs in to its account during registration.

namespace tavlo {

/// How an iRC component logs in with SASL during registration.
enum class SaslMechanism {
  None,      ///< no SASL
  Plain,     ///< account and password
  External,  ///< the TLS client certificate the connection presented
};

}  // namespace tavlo
