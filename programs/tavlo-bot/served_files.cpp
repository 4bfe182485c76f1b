#include "tavlo-bot/served_files.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "tavlo-bot/safe_name.hpp"

namespace tavlo::bot {
namespace fs = std::filesystem;
namespace {

// True when `inner` is `folder` itself or lies below it; both canonical.
bool IsInside(const fs::path& inner, const fs::path& folder) {
  auto a = folder.begin();
  auto b = inner.begin();
  for (; a != folder.end(); ++a, ++b)
    if (b == inner.end() || *a != *b) return false;
  return true;
}

// C1 controls and the characters that reorder text on screen: a listed name
// must read as what it is.
bool HasHiddenControls(std::string_view name) {
  constexpr std::string_view kBidi[] = {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C",
                                        "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (std::size_t i = 0; i + 1 < name.size(); ++i)
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return true;
  for (const std::string_view mark : kBidi)
    if (name.find(mark) != std::string_view::npos) return true;
  return false;
}


std::optional<ServedFile> Check(const fs::path& canonicalFolder, const fs::directory_entry& entry) {
  std::error_code error;
  const std::string name = entry.path().filename().string();
  if (!IsServableName(name)) return std::nullopt;
  const fs::file_status own = entry.symlink_status(error);
  if (error) return std::nullopt;
  fs::path target = entry.path();
  if (fs::is_symlink(own)) {
    target = fs::canonical(entry.path(), error);
    if (error || !IsInside(target, canonicalFolder)) return std::nullopt;
  } else if (!fs::is_regular_file(own)) {
    return std::nullopt;
  } else {
    target = canonicalFolder / name;
  }
  if (!fs::is_regular_file(fs::symlink_status(target, error)) || error) return std::nullopt;
  const std::uintmax_t size = fs::file_size(target, error);
  if (error) return std::nullopt;
  return ServedFile{name, target, static_cast<std::uint64_t>(size)};
}

}  // namespace

bool IsServableName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('"') == std::string_view::npos && !HasHiddenControls(name) &&
         SafeBaseName(name) == name;
}

std::vector<ServedFile> ListServedFiles(const fs::path& folder, std::size_t maxFiles) {
  std::vector<ServedFile> files;
  std::error_code error;
  const fs::path canonicalFolder = fs::canonical(folder, error);
  if (error) return files;
  fs::directory_iterator it(canonicalFolder, fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  for (; !error && it != fs::directory_iterator() && seen < maxFiles; it.increment(error), ++seen)
    if (auto file = Check(canonicalFolder, *it)) files.push_back(std::move(*file));
  std::sort(files.begin(), files.end(), [](const ServedFile& a, const ServedFile& b) { return a.name < b.name; });
  return files;
}

std::optional<ServedFile> FindServedFile(const fs::path& folder, std::string_view name) {
  // Only a name as it is listed: no path, no "..", nothing made up from the request.
  const std::string wanted(name);
  if (!IsServableName(wanted) || wanted.find('/') != std::string::npos) return std::nullopt;
  std::error_code error;
  const fs::path canonicalFolder = fs::canonical(folder, error);
  if (error) return std::nullopt;
  const fs::directory_entry entry(canonicalFolder / wanted, error);
  if (error || entry.path().filename() != wanted) return std::nullopt;
  return Check(canonicalFolder, entry);
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::vector<std::string> ListingPage(const std::vector<ServedFile>& files, std::size_t page, std::size_t perPage,
                                     std::size_t lineBytes) {
  perPage = std::max<std::size_t>(perPage, 1);
  if (files.empty()) return {"No files to offer."};
  const std::size_t pages = (files.size() + perPage - 1) / perPage;
  page = std::clamp<std::size_t>(page, 1, pages);
  const std::size_t first = (page - 1) * perPage;
  const std::size_t last = std::min(files.size(), first + perPage);
  std::string heading = std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + ", page " +
                        std::to_string(page) + " of " + std::to_string(pages) + " (";
  if (page < pages) heading += "!files " + std::to_string(page + 1) + " for more; ";
  heading += "!get NAME sends one):";
  std::vector<std::string> lines{heading};
  std::string line;
  for (std::size_t i = first; i < last; ++i) {
    const std::string item = files[i].name + " (" + SizeText(files[i].size) + ")";
    if (!line.empty() && line.size() + 3 + item.size() > lineBytes) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += " | ";
    line += item;
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace tavlo::bot
