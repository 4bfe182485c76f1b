#include "tavlo-bot/credentials.hpp"

namespace tavlo::bot {

std::filesystem::path CredentialFile(const std::filesystem::path& file, const char* credentialsDirectory) {
  if (credentialsDirectory == nullptr || *credentialsDirectory == '\0') return file;
  // "./pw" and "dir/pw" name a path on purpose; only a bare name is a credential.
  if (file.empty() || file != file.filename() || file == "." || file == "..") return file;
  return std::filesystem::path(credentialsDirectory) / file;
}

}  // namespace tavlo::bot
