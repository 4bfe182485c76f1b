#pragma once
// How an iRC component logs in to its account during registration.

namespace tavlo {

enum class SaslMechanism {
  None,      // no SASL
  Plain,     // account and password
  External,  // the TLS client certificate the connection presented
};

}  // namespace tavlo
