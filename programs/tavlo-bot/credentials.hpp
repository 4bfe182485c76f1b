#pragma once
// Password files of a bot run by systemd: LoadCredential= copies each secret
// into a private, memory-backed folder that only the service's user can read,
// and names that folder in $CREDENTIALS_DIRECTORY. A password file given as a
// bare name ("sasl-password") is read from there, so a unit and its
// configuration name a credential instead of a path outside the sandbox.

#include <filesystem>

namespace tavlo::bot {

inline constexpr const char* kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";

// `file` inside `credentialsDirectory` when `file` is a bare name and the
// folder is set (neither null nor empty); otherwise `file` as it is.
std::filesystem::path CredentialFile(const std::filesystem::path& file, const char* credentialsDirectory);

}  // namespace tavlo::bot
