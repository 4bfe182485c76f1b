// The property bag file when the disk or the process fails it: a full disk
// in the middle of a save, the process killed in the middle of a save, a
// folder the process may not write, a file cut short. Each is a clear error
// naming the file, and the last good file stays whole and loads.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tavlo/file_property_bag.hpp"

namespace {

namespace fs = std::filesystem;
using tavlo::platform::FilePropertyBag;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t FilesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// What a child process did: its exit status and what it wrote to its pipe.
struct ChildResult {
  int status = 0;
  std::string message;
};

// Runs `body` in a child process; whatever it returns is handed back. The
// test process itself keeps its limits, signals and user.
ChildResult InChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string message;
    try {
      message = body();
    } catch (const std::exception& error) {
      message = std::string("unexpected exception: ") + error.what();
    }
    const ssize_t written = ::write(pipeFds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 3);
  }
  ::close(pipeFds[1]);
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Saves a bag big enough that its write cannot fit under a small file size limit.
void FillLarge(FilePropertyBag& bag) {
  for (int i = 0; i < 2000; ++i)
    bag.WriteText("Key" + std::to_string(i), std::string(100, static_cast<char>('a' + i % 26)), "");
}

class PropertyBagFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("tavlo-bag-faults-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "state.json";
    FilePropertyBag good(file_);
    good.WriteText("Nick", "oldbot", "");
    good.WriteInt16("DCCType", 2, 0);
    good.Save();
    goodText_ = ReadFile(file_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }

  void ExpectOldFileWhole() {
    EXPECT_EQ(ReadFile(file_), goodText_);
    FilePropertyBag loaded(file_);
    ASSERT_NO_THROW(loaded.Load());
    EXPECT_EQ(loaded.ReadText("Nick", ""), "oldbot");
    EXPECT_EQ(loaded.ReadInt16("DCCType", 0), 2);
  }

  fs::path folder_;
  fs::path file_;
  std::string goodText_;
};

// A disk that fills up during the write: the error says so and names the
// file, and the half-written temporary is gone.
TEST_F(PropertyBagFaults, FullDiskDuringASaveIsAnErrorAndTheOldFileStays) {
  const ChildResult child = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    FilePropertyBag bag(file_);
    FillLarge(bag);
    try {
      bag.Save();
      return std::string("saved");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  });
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_NE(child.message.find(file_.string()), std::string::npos) << child.message;
  EXPECT_NE(child.message.find("File too large"), std::string::npos) << child.message;
  ExpectOldFileWhole();
  EXPECT_EQ(FilesIn(folder_), 1u) << "the temporary file was left behind";
}

// Killed in the middle of writing: nothing can clean up, but what is on disk
// under the file's name is still the last complete save, and the next save
// goes through.
TEST_F(PropertyBagFaults, AProcessKilledDuringASaveLeavesTheLastGoodFile) {
  const ChildResult child = InChild([&] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);  // SIGXFSZ kills us at the 4097th byte
    FilePropertyBag bag(file_);
    FillLarge(bag);
    bag.Save();
    return std::string("saved");
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "the child was meant to die mid-write: " << child.message;
  EXPECT_EQ(WTERMSIG(child.status), SIGXFSZ);
  ExpectOldFileWhole();

  FilePropertyBag next(file_);
  FillLarge(next);
  next.Save();
  FilePropertyBag loaded(file_);
  loaded.Load();
  EXPECT_EQ(loaded.Values(), next.Values());
}

// A folder this user may not write to, and a file it may not read. As root,
// the child gives up its privileges first, or nothing would be refused.
TEST_F(PropertyBagFaults, AnUnwritableFolderOrUnreadableFileIsAClearError) {
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  const bool root = ::geteuid() == 0;
  if (!root) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(file_, fs::perms::none);
  }
  const auto asAnotherUser = [&](const std::function<std::string()>& body) {
    return InChild([&]() -> std::string {
      if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
          return "cannot become nobody";
      }
      return body();
    });
  };

  const ChildResult save = asAnotherUser([&] {
    FilePropertyBag bag(file_);
    bag.WriteText("Nick", "newbot", "");
    try {
      bag.Save();
      return std::string("saved");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  });
  EXPECT_NE(save.message.find(file_.string()), std::string::npos) << save.message;
  EXPECT_NE(save.message.find("Permission denied"), std::string::npos) << save.message;

  const ChildResult load = asAnotherUser([&] {
    FilePropertyBag bag(file_);
    bag.WriteText("Nick", "kept", "");
    try {
      bag.Load();
      return std::string("loaded");
    } catch (const std::runtime_error& error) {
      return std::string(error.what()) + (bag.ReadText("Nick", "") == "kept" ? "" : " [values changed]");
    }
  });
  EXPECT_NE(load.message.find(file_.string()), std::string::npos) << load.message;
  EXPECT_NE(load.message.find("Permission denied"), std::string::npos) << load.message;
  EXPECT_EQ(load.message.find("[values changed]"), std::string::npos) << load.message;

  fs::permissions(folder_, fs::perms::owner_all);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  ExpectOldFileWhole();
  EXPECT_EQ(FilesIn(folder_), 1u);
}

// A file cut short at any byte, as an editor or a copy that ran out of
// space leaves it: whole or an error naming the file, never a partial bag.
TEST_F(PropertyBagFaults, AFileCutShortAnywhereLoadsWholeOrNotAtAll) {
  FilePropertyBag full(folder_ / "full.json");
  full.WriteText("Nick", "bot", "");
  full.WriteText("Host", std::string("\xFF\xFE not utf-8", 12), "");
  full.WriteText("RealName", "Tavlo \xE2\x82\xAC bot", "");
  full.WriteInt16("DCCType", -32768, 0);
  full.WriteBool("AllowIdent", true, false);
  full.Save();
  const std::string text = ReadFile(folder_ / "full.json");

  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << text.substr(0, cut);
    FilePropertyBag bag(file_);
    bag.WriteText("Nick", "before", "");
    try {
      bag.Load();
      EXPECT_EQ(bag.Values(), full.Values()) << "loaded a partial bag from " << cut << " bytes";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos) << error.what();
      EXPECT_EQ(bag.ReadText("Nick", ""), "before") << cut;
      EXPECT_EQ(bag.Values().size(), 1u) << cut;
    }
    EXPECT_EQ(ReadFile(file_), text.substr(0, cut)) << "loading changed the file";
  }
}

}  // namespace
