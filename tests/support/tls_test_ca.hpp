#pragma once
// A throw-away certificate authority for TLS tests, made with the openssl
// command-line tool in a temporary folder that it removes again. Keys are
// P-256 and certificates live two days: long enough for any run, short
// enough that nothing made here is worth keeping.

#include <string>
#include <vector>

namespace tavlo::testing {

struct TestCertificate {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
};

class TestCa {
 public:
  // Whether the openssl program is installed.
  static bool Available();

  // Makes the CA. Throws std::runtime_error, with openssl's output, when a
  // step fails.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA's certificate, to trust.
  const std::string& CaFile() const { return caFile_; }
  // Diffie-Hellman parameters (the RFC 7919 2048-bit group) for servers that want a file.
  const std::string& DhFile() const { return dhFile_; }
  const std::string& Dir() const { return dir_; }

  // A server certificate signed by this CA, for subject alternative names
  // such as "DNS:localhost" or "IP:127.0.0.1".
  TestCertificate Issue(const std::string& name, const std::vector<std::string>& altNames);
  // A server certificate that signs itself: no CA vouches for it.
  TestCertificate SelfSigned(const std::string& name, const std::vector<std::string>& altNames);

  // The SHA-256 fingerprint of a PEM certificate as openssl prints it:
  // "AB:CD:..." (95 characters); empty when the file holds none.
  static std::string Fingerprint(const TestCertificate& certificate);

 private:
  void Run(std::vector<std::string> argv);

  std::string dir_;
  std::string caFile_;
  std::string caKey_;
  std::string dhFile_;
};

}  // namespace tavlo::testing
