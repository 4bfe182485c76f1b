// Peer-chosen file names never choose the path, and never replace a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "programs/tavlo-bot/safe_name.hpp"

namespace {

namespace fs = std::filesystem;
using tavlo::bot::CreateUniqueFile;
using tavlo::bot::kMaxFileNameBytes;
using tavlo::bot::NumberedName;
using tavlo::bot::SafeBaseName;

struct NameCase {
  std::string offered;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.offered); }

class SafeBaseNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeBaseNameTable, ReducesToAPlainName) { EXPECT_EQ(SafeBaseName(GetParam().offered), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Offers, SafeBaseNameTable,
    ::testing::Values(NameCase{"report.pdf", "report.pdf"},
                      NameCase{"my file (1).txt", "my file (1).txt"},
                      NameCase{"../../etc/passwd", "passwd"},
                      NameCase{"/etc/shadow", "shadow"},
                      NameCase{"..\\..\\Windows\\win.ini", "win.ini"},
                      NameCase{"dir/", "download"},
                      NameCase{"..", "download"},
                      NameCase{".", "download"},
                      NameCase{"", "download"},
                      NameCase{"   ", "download"},
                      NameCase{".bashrc", "bashrc"},
                      NameCase{"...hidden...", "hidden"},
                      NameCase{" . .profile", "profile"},
                      NameCase{"evil\nname\r.txt", "evil_name_.txt"},
                      NameCase{std::string("nul\0byte", 8), "nul_byte"},
                      NameCase{"esc\x1b[31mred", "esc_[31mred"},
                      NameCase{"del\x7f", "del_"},
                      NameCase{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},     // UTF-8 stays
                      NameCase{"caf\xe9.txt", "caf_.txt"},                // Latin-1 byte does not
                      NameCase{"\xc0\xaf.txt", "__.txt"},               // overlong '/' is not a slash
                      NameCase{"csi\xc2\x9b" "31m.txt", "csi_31m.txt"},     // U+009B, the one-byte CSI
                      NameCase{"osc\xc2\x9d" "0;x\xc2\x9c", "osc_0;x_"},   // U+009D OSC ... U+009C ST
                      NameCase{"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},         // U+00A0 is no control
                      NameCase{"photo\xe2\x80\xaegpj.exe", "photo_gpj.exe"},  // U+202E shows "exe.jpg"
                      NameCase{"a\xe2\x80\xaa" "b\xe2\x80\xac" "c", "a_b_c"},  // U+202A ... U+202C
                      NameCase{"i\xe2\x81\xa6" "so\xe2\x81\xa9", "i_so_"},  // U+2066 ... U+2069
                      NameCase{"mark\xe2\x80\x8f.txt", "mark_.txt"},        // U+200F
                      NameCase{"dash\xe2\x80\x90.txt", "dash\xe2\x80\x90.txt"}));  // U+2010 stays

TEST(SafeBaseName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  const std::string longStem(300, 'a');
  const std::string name = SafeBaseName(longStem + ".tar");
  EXPECT_EQ(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(name.ends_with("a.tar"));

  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";  // 300 bytes of é
  const std::string cut = SafeBaseName(accented);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_EQ(cut.size() % 2, 0u) << "a two-byte character was split";

  // The cut never leaves a blank or a dot at the end.
  const std::string blanks = SafeBaseName(std::string(199, 'c') + "  d");
  EXPECT_EQ(blanks, std::string(199, 'c'));
  const std::string dots = SafeBaseName(std::string(195, 'c') + "... d.txt");
  EXPECT_EQ(dots, std::string(195, 'c') + ".txt");

  // A dot far from the end is part of the name, not an extension to keep.
  const std::string noExtension = SafeBaseName("x." + std::string(300, 'b'));
  EXPECT_EQ(noExtension.size(), kMaxFileNameBytes);
  EXPECT_TRUE(noExtension.starts_with("x.b"));
}

struct NumberedCase {
  std::string name;
  unsigned n;
  std::string expected;
};

void PrintTo(const NumberedCase& c, std::ostream* os) { *os << c.name << " #" << c.n; }

class NumberedNameTable : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedNameTable, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(NumberedName(GetParam().name, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, NumberedNameTable,
                         ::testing::Values(NumberedCase{"report.txt", 0, "report.txt"},
                                           NumberedCase{"report.txt", 1, "report-1.txt"},
                                           NumberedCase{"report.txt", 12, "report-12.txt"},
                                           NumberedCase{"archive.tar.gz", 2, "archive.tar-2.gz"},
                                           NumberedCase{"README", 3, "README-3"}));

TEST(NumberedName, StaysWithinTheLengthLimit) {
  const std::string full = SafeBaseName(std::string(400, 'z') + ".bin");
  const std::string numbered = NumberedName(full, 9999);
  EXPECT_LE(numbered.size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered.ends_with("-9999.bin"));
}

class CreateUniqueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavlo-bot-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path dir_;
};

TEST_F(CreateUniqueFileTest, NeverReplacesAFileButNumbersTheNewOne) {
  WriteText(dir_ / "a.txt", "old");
  WriteText(dir_ / "a-1.txt", "older");
  auto file = CreateUniqueFile(dir_, "a.txt");
  EXPECT_EQ(file.Path(), dir_ / "a-2.txt");
  file.Write("new", 3);
  file.Finish();
  EXPECT_EQ(Read(dir_ / "a.txt"), "old");
  EXPECT_EQ(Read(dir_ / "a-1.txt"), "older");
  EXPECT_EQ(Read(dir_ / "a-2.txt"), "new");
}

TEST_F(CreateUniqueFileTest, DoesNotWriteThroughASymlinkPlantedUnderTheName) {
  const fs::path target = dir_ / "target";
  fs::create_symlink(target, dir_ / "planted");  // dangling: opening it would create the target
  auto file = CreateUniqueFile(dir_, "planted");
  EXPECT_EQ(file.Path(), dir_ / "planted-1");
  file.Finish();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(CreateUniqueFileTest, DiscardRemovesAnIncompleteFile) {
  auto file = CreateUniqueFile(dir_, "partial.bin");
  file.Write("abc", 3);
  const fs::path path = file.Path();
  file.Discard();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
