/*
 * Compares the lines of a test run with a golden file and describes the difference, or rewrites
 * that file on request. CheckGolden turns records into JSON lines and passes them to
 * CheckGoldenLines, which either writes them with WriteLines or reads the file with ReadLines and
 * has UnifiedDiff compare the two. An empty result means that they match or that the file was
 * updated; a file that cannot be read throws.
 */
#include "tavlo/testing/golden.hpp"

#include <dtl/dtl.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavlo::testing {

std::string UnifiedDiff(std::span<const std::string> expected, std::span<const std::string> actual,
                        std::string_view expectedName, std::string_view actualName) {
  if (expected.size() == actual.size() && std::equal(expected.begin(), expected.end(), actual.begin())) return {};
  const std::vector<std::string> a(expected.begin(), expected.end());
  const std::vector<std::string> b(actual.begin(), actual.end());
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  // Bounded memory for long records that differ a lot.
  diff.onHuge();
  diff.compose();
  diff.composeUnifiedHunks();
  std::ostringstream out;
  out << "--- " << expectedName << "\n+++ " << actualName << "\n";
  // An empty range starts at the line before it, as diff -u writes it.
  const auto start = [](long long first, long long count) { return count == 0 ? first - 1 : first; };
  for (const auto& hunk : diff.getUniHunks()) {
    out << "@@ -" << start(hunk.a, hunk.b) << ',' << hunk.b << " +" << start(hunk.c, hunk.d) << ',' << hunk.d
        << " @@\n";
    const auto print = [&out](const auto& elements) {
      for (const auto& [line, info] : elements)
        out << (info.type == dtl::SES_ADD ? '+' : info.type == dtl::SES_DELETE ? '-' : ' ') << line << '\n';
    };
    print(hunk.common[0]);
    print(hunk.change);
    print(hunk.common[1]);
  }
  return out.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + file.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the CR of a CR LF file on every platform, so it is dropped here; the same
    // golden file then matches with either line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // getline ends the loop on a read error as well as at the end of the file; without this test a
  // file cut short would pass as whole.
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
  return lines;
}

void WriteLines(const std::filesystem::path& file, std::span<const std::string> lines) {
  // The new text goes to a neighbour with .tmp added and is renamed once complete, so a failed
  // write leaves the old file as it was.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno ? errno : EACCES, std::generic_category(), "cannot write " + temporary.string());
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::system_error(EIO, std::generic_category(), "cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw std::system_error(error, "cannot replace " + file.string());
  }
}

std::string CheckGoldenLines(const std::filesystem::path& file, std::span<const std::string> lines, bool update) {
  if (update) {
    WriteLines(file, lines);
    return {};
  }
  const std::vector<std::string> golden = ReadLines(file);
  return UnifiedDiff(golden, lines, file.string(), "this run");
}

std::string CheckGolden(const std::filesystem::path& file, std::span<const EventRecord> records, bool update) {
  const std::vector<std::string> lines = ToJsonLines(records);
  return CheckGoldenLines(file, lines, update);
}

}  // namespace tavlo::testing
