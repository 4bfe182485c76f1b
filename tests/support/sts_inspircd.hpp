#pragma once
// The InspIRCd the Strict Transport Security tests share: a TLS listener on
// the given certificate, and ircv3_sts naming it to plain clients with a
// 300 s policy.

#include "inspircd_server.hpp"
#include "tls_test_ca.hpp"

namespace tavlo::testing {

inline InspircdOptions StsInspircdOptions(const TestCertificate& certificate) {
  InspircdOptions options;
  options.modules = {"cap"};
  options.tlsCertFile = certificate.certFile;
  options.tlsKeyFile = certificate.keyFile;
  options.stsDuration = 300;
  return options;
}

}  // namespace tavlo::testing
