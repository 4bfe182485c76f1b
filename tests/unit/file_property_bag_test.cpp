#include "tavlo/file_property_bag.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavlo::platform::FilePropertyBag;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Everything below the folder but `keep`.
std::vector<fs::path> OtherFiles(const fs::path& folder, const fs::path& keep) {
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path() != keep) others.push_back(entry.path());
  return others;
}

class FilePropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("tavlo-bag-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "state.json";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }

  // A bag holding one value of every kind, in the names the components use.
  static void Fill(FilePropertyBag& bag) {
    bag.WriteText("Nick", "bot", "");
    bag.WriteText("Port", "6667", "6667");
    bag.WriteText("RealName", "", "");
    bag.WriteText("Email", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "");   // UTF-8 stays readable
    bag.WriteText("Host", std::string("nul\0inside\x01", 12), "");              // control bytes
    bag.WriteInt16("DCCType", 2, 0);
    bag.WriteInt16("Low", -32768, 0);
    bag.WriteInt16("High", 32767, 0);
    bag.WriteBool("AllowIdent", true, false);
    bag.WriteBool("Off", false, false);
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(FilePropertyBagTest, SavedValuesLoadBackWithTheirTypes) {
  FilePropertyBag saved(file_);
  Fill(saved);
  saved.Save();

  FilePropertyBag loaded(file_);
  loaded.Load();
  EXPECT_EQ(loaded.Values(), saved.Values());
  EXPECT_EQ(loaded.ReadInt16("DCCType", 0), 2);
  EXPECT_TRUE(loaded.ReadBool("AllowIdent", false));
  EXPECT_THROW(loaded.ReadInt16("Port", 0), std::runtime_error);  // "6667" stays text
  EXPECT_TRUE(OtherFiles(folder_, file_).empty()) << "temporary file left behind";
}

// Texts are bytes; those that are not UTF-8 must survive a JSON file.
TEST_F(FilePropertyBagTest, TextsThatAreNotUtf8RoundTrip) {
  std::string everyHighByte;
  for (int b = 0x80; b <= 0xFF; ++b) everyHighByte.push_back(static_cast<char>(b));
  const std::string cases[] = {
      everyHighByte,
      "caf\xE9",                  // Latin-1
      "\xC3",                     // a sequence cut short
      "\xC0\xAF",                 // overlong "/"
      "\xED\xA0\x80",             // a surrogate
      "\xF4\x90\x80\x80",         // above U+10FFFF
      "ok \xFF\xFE then ok",
  };
  FilePropertyBag saved(file_);
  for (std::size_t i = 0; i < std::size(cases); ++i) saved.WriteText("T" + std::to_string(i), cases[i], "");
  saved.Save();

  FilePropertyBag loaded(file_);
  loaded.Load();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(loaded.ReadText("T" + std::to_string(i), "?"), cases[i]) << i;
}

TEST_F(FilePropertyBagTest, ReadsTheDocumentedFormat) {
  WriteFile(file_, R"({"Nick": "bot", "DCCType": 2, "AllowIdent": true, "Raw": {"bytes": "E9fF00"}})");
  FilePropertyBag bag(file_);
  bag.Load();
  EXPECT_EQ(bag.ReadText("Nick", ""), "bot");
  EXPECT_EQ(bag.ReadInt16("DCCType", 0), 2);
  EXPECT_TRUE(bag.ReadBool("AllowIdent", false));
  EXPECT_EQ(bag.ReadText("Raw", ""), std::string("\xE9\xFF\0", 3));
}

TEST_F(FilePropertyBagTest, MissingFileReadsAsEmpty) {
  FilePropertyBag bag(file_);
  bag.WriteText("Nick", "stale", "");
  bag.Load();
  EXPECT_TRUE(bag.Values().empty());
  EXPECT_EQ(bag.ReadText("Port", "6667"), "6667");
  EXPECT_FALSE(fs::exists(file_));
}

// A file the bag cannot take whole is refused: the error names the file, and
// neither the file nor the bag's values change.
TEST_F(FilePropertyBagTest, CorruptOrWronglyTypedFileIsAnError) {
  const char* cases[] = {
      "",
      "{",
      "not json",
      "[1, 2]",
      "\"Nick\"",
      "{\"Nick\": \"bot\"} trailing",
      "{\"Nick\": null}",
      "{\"Nick\": [\"bot\"]}",
      "{\"DCCType\": 32768}",
      "{\"DCCType\": -32769}",
      "{\"DCCType\": 18446744073709551615}",
      "{\"DCCType\": 2.5}",
      "{\"DCCType\": 2.0}",
      "{\"Raw\": {\"bytes\": \"abc\"}}",
      "{\"Raw\": {\"bytes\": \"zz\"}}",
      "{\"Raw\": {\"bytes\": 12}}",
      "{\"Raw\": {\"bytes\": \"00\", \"more\": 1}}",
      "{\"Raw\": {\"text\": \"00\"}}",
      "{\"Nick\": \"caf\xE9\"}",  // raw non-UTF-8 inside the JSON text
  };
  for (const char* text : cases) {
    WriteFile(file_, text);
    FilePropertyBag bag(file_);
    bag.WriteText("Nick", "kept", "");
    try {
      bag.Load();
      ADD_FAILURE() << "loaded: " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(bag.ReadText("Nick", ""), "kept") << text;
    EXPECT_EQ(bag.Values().size(), 1u) << text;
    EXPECT_EQ(ReadFile(file_), text);
  }
}

TEST_F(FilePropertyBagTest, UnreadableFileIsAnError) {
  fs::create_directory(file_);  // a folder where the file should be
  FilePropertyBag bag(file_);
  EXPECT_THROW(bag.Load(), std::runtime_error);
}

TEST_F(FilePropertyBagTest, SaveReplacesTheWholeFile) {
  WriteFile(file_, R"({"Old": "gone", "Nick": "old"})");
  FilePropertyBag bag(file_);
  bag.WriteText("Nick", "new", "");
  bag.Save();
  FilePropertyBag loaded(file_);
  loaded.Load();
  EXPECT_EQ(loaded.Values(), bag.Values());
}

TEST_F(FilePropertyBagTest, SaveKeepsTheFilesPermissions) {
  WriteFile(file_, "{}");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  FilePropertyBag bag(file_);
  bag.WriteText("Nick", "bot", "");
  bag.Save();
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilePropertyBagTest, SaveWritesThroughASymbolicLink) {
  const fs::path real = folder_ / "real.json";
  WriteFile(real, "{}");
  fs::create_symlink(real, file_);
  FilePropertyBag bag(file_);
  bag.WriteText("Nick", "bot", "");
  bag.Save();
  EXPECT_TRUE(fs::is_symlink(file_));
  FilePropertyBag loaded(real);
  loaded.Load();
  EXPECT_EQ(loaded.ReadText("Nick", ""), "bot");
}

// A failed save throws naming the file, leaves what was there as it was, and
// leaves no temporary file behind.
TEST_F(FilePropertyBagTest, FailedSaveLeavesTheOldFileIntact) {
  const auto expectSaveFails = [&](const fs::path& file) {
    FilePropertyBag target(file);
    target.WriteText("Nick", "new", "");
    try {
      target.Save();
      ADD_FAILURE() << "saved to " << file;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
  };

  // The folder is a plain file: nothing can be created in it.
  const fs::path notAFolder = folder_ / "plain";
  WriteFile(notAFolder, "old");
  expectSaveFails(notAFolder / "state.json");
  EXPECT_EQ(ReadFile(notAFolder), "old");

  // The temporary file is written, but cannot replace the target (a folder
  // with something in it): it must be removed again.
  fs::create_directories(file_ / "inside");
  expectSaveFails(file_);
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  EXPECT_EQ(OtherFiles(folder_, file_), std::vector<fs::path>{notAFolder});
}

TEST_F(FilePropertyBagTest, SaveIntoAReadOnlyFolderFails) {
  WriteFile(file_, R"({"Nick": "old"})");
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(folder_.c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anywhere";
  FilePropertyBag bag(file_);
  bag.WriteText("Nick", "new", "");
  EXPECT_THROW(bag.Save(), std::runtime_error);
  EXPECT_EQ(ReadFile(file_), R"({"Nick": "old"})");
}

}  // namespace

namespace {

// A valid document of exactly `size` bytes: an object padded with blanks.
std::string DocumentOfSize(std::size_t size) {
  const std::string object = R"({"Nick":"bot"})";
  return object + std::string(size - object.size(), ' ');
}

TEST_F(FilePropertyBagTest, LoadTakesAFileUpToTheSizeLimitAndNoMore) {
  FilePropertyBag bag(file_);
  EXPECT_EQ(bag.MaxFileBytes(), std::uint64_t{1} << 20);
  WriteFile(file_, DocumentOfSize(1 << 20));
  bag.Load();
  EXPECT_EQ(bag.ReadText("Nick", ""), "bot");

  WriteFile(file_, DocumentOfSize((1 << 20) + 1));
  FilePropertyBag over(file_);
  try {
    over.Load();
    FAIL() << "a file over the limit was loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
  }

  FilePropertyBag small(file_);
  small.SetMaxFileBytes(100);
  WriteFile(file_, DocumentOfSize(100));
  EXPECT_NO_THROW(small.Load());
  WriteFile(file_, DocumentOfSize(101));
  EXPECT_THROW(small.Load(), std::runtime_error);
  EXPECT_EQ(small.ReadText("Nick", ""), "bot") << "a refused file leaves the bag as it was";
}

TEST_F(FilePropertyBagTest, LoadRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  for (const fs::path& path : {fs::path("/dev/zero"), file_, folder_}) {
    FilePropertyBag bag(path);
    try {
      bag.Load();  // a FIFO without a writer must not block, /dev/zero must not fill memory
      ADD_FAILURE() << path << " was loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
