#include "tls_test_ca.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "child_process.hpp"

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Servers that drop their privileges (ngircd runs as nobody) still read the
// files: test keys protect nothing.
void MakeReadable(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

}  // namespace

std::string TestCa::Fingerprint(const TestCertificate& certificate) {
  FILE* file = std::fopen(certificate.certFile.c_str(), "r");
  if (!file) return {};
  X509* x509 = ::PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!x509) return {};
  unsigned char digest[32];
  unsigned size = 0;
  const bool ok = ::X509_digest(x509, ::EVP_sha256(), digest, &size) == 1 && size == sizeof digest;
  ::X509_free(x509);
  if (!ok) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : digest) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

bool TestCa::Available() {
  for (const char* path : {"/usr/bin/openssl", "/usr/local/bin/openssl"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

TestCa::TestCa() {
  std::string pattern = (fs::temp_directory_path() / "tavlo-ca-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  try {
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    caFile_ = dir_ + "/ca.pem";
    caKey_ = dir_ + "/ca.key";
    dhFile_ = dir_ + "/dh.pem";
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", caKey_, "-out", caFile_, "-days", "2", "-subj", "/CN=Tavlo Test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Run({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048", "-out", dhFile_});
    MakeReadable(caFile_);
    MakeReadable(dhFile_);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

TestCa::~TestCa() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void TestCa::Run(std::vector<std::string> argv) {
  const std::string log = dir_ + "/openssl.log";
  std::error_code ignored;
  fs::remove(log, ignored);
  const std::string command = Join(argv, " ");
  ChildProcess process(std::move(argv), log);
  const int code = process.Wait(std::chrono::seconds(30));
  if (code != 0)
    throw std::runtime_error("openssl failed (" + std::to_string(code) + "): " + command + "\n" + ReadAll(log));
}

TestCertificate TestCa::Issue(const std::string& name, const std::vector<std::string>& altNames) {
  const std::string base = dir_ + "/" + name;
  TestCertificate result{base + ".pem", base + ".key"};
  Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       result.keyFile, "-out", base + ".csr", "-subj", "/CN=" + name});
  {
    std::ofstream ext(base + ".ext");
    ext << "subjectAltName=" << Join(altNames, ",") << "\n"
        << "basicConstraints=CA:FALSE\n"
        << "keyUsage=critical,digitalSignature\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  Run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", caFile_, "-CAkey", caKey_, "-CAcreateserial", "-out",
       result.certFile, "-days", "2", "-extfile", base + ".ext"});
  MakeReadable(result.certFile);
  MakeReadable(result.keyFile);
  return result;
}

TestCertificate TestCa::SelfSigned(const std::string& name, const std::vector<std::string>& altNames) {
  const std::string base = dir_ + "/" + name;
  TestCertificate result{base + ".pem", base + ".key"};
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       result.keyFile, "-out", result.certFile, "-days", "2", "-subj", "/CN=" + name, "-addext",
       "subjectAltName=" + Join(altNames, ","), "-addext", "extendedKeyUsage=serverAuth"});
  MakeReadable(result.certFile);
  MakeReadable(result.keyFile);
  return result;
}

}  // namespace tavlo::testing
