#include "bot_process.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tavlo::testing {
namespace fs = std::filesystem;

namespace {
constexpr const char* kSystemPython = "/usr/bin/python3";
}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tavlo-bot-e2e-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

BotProcess::BotProcess(std::vector<std::string> args, fs::path logFile, std::string logFormat)
    : logFile_(std::move(logFile)) {
  args.insert(args.begin(), {TAVLO_BOT_PROGRAM, "--log-format", std::move(logFormat)});
  process_ = std::make_unique<ChildProcess>(std::move(args), logFile_.string());
}

std::string BotProcess::LogText() const { return ReadFile(logFile_); }

Records BotProcess::Read() const {
  Records records;
  std::istringstream lines(LogText());
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(std::move(record));
  }
  return records;
}

bool BotProcess::WaitFor(const std::function<bool(const Records&)>& done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done(Read())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool BotProcess::WaitForRecord(const nlohmann::json& pattern, std::chrono::milliseconds timeout,
                               std::size_t count) const {
  return WaitFor([&](const Records& records) { return Count(records, pattern) >= count; }, timeout);
}

int BotProcess::Stop(std::chrono::milliseconds timeout, int signal) {
  if (process_->Running()) ::kill(process_->Pid(), signal);
  return process_->Wait(timeout);
}

std::chrono::milliseconds BotProcess::CpuTime() const {
  std::ifstream in("/proc/" + std::to_string(process_->Pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The fields after the command name, which is in parentheses: utime is the
  // 12th of them, stime the 13th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::stoll(field);
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

namespace {
bool Matches(const nlohmann::json& record, const nlohmann::json& pattern) {
  for (const auto& [key, value] : pattern.items()) {
    const auto it = record.find(key);
    if (it == record.end() || *it != value) return false;
  }
  return true;
}
}  // namespace

std::optional<std::size_t> Find(const Records& records, const nlohmann::json& pattern, std::size_t from) {
  for (std::size_t i = from; i < records.size(); ++i)
    if (Matches(records[i], pattern)) return i;
  return std::nullopt;
}

std::size_t Count(const Records& records, const nlohmann::json& pattern) {
  std::size_t count = 0;
  for (const auto& record : records) count += Matches(record, pattern) ? 1 : 0;
  return count;
}

bool PythonIrcAvailable() {
  if (::access(kSystemPython, X_OK) != 0) return false;
  ChildProcess probe({kSystemPython, "-c", "import irc.client"});
  return probe.Wait(std::chrono::seconds(20)) == 0;
}

int RunPython(const std::vector<std::string>& args, const fs::path& logFile, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{kSystemPython};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess peer(std::move(argv), logFile.string());
  const int code = peer.Wait(timeout);
  if (code == -1) peer.Terminate();
  return code;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Sha256Hex(const fs::path& path) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::array<char, 64 * 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace tavlo::testing
