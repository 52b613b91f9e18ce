// The backend's certificate authority as the per-user trust stores of
// Windows and macOS need it, and the commands that check and add it there.
// Linux has no such step: the window accepts the backend's certificate
// itself. Pure; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "sys.h"

namespace corvane::desktop {

struct CorvaneCa {
  std::string path;  // the CA file, as UTF-8 text
  std::string sha1;  // of the first certificate's DER bytes, 40 upper-case hex digits

  // The first CERTIFICATE block of the PEM text; the error text otherwise.
  [[nodiscard]] static std::expected<CorvaneCa, std::string> parse(const std::filesystem::path& path,
                                                                   std::string_view pem);
};

struct TrustCmd {
  std::string program;
  std::vector<std::string> args;

  [[nodiscard]] std::string display() const;  // the program and arguments, space-separated
};

class TrustStore {
 public:
  enum class Kind { WindowsUserRoot, MacLoginKeychain };

  // None on Linux.
  [[nodiscard]] static std::optional<TrustStore> for_platform(Platform platform, const std::filesystem::path& home);

  [[nodiscard]] TrustCmd check_cmd(const CorvaneCa& ca) const;
  [[nodiscard]] TrustCmd add_cmd(const CorvaneCa& ca) const;
  [[nodiscard]] bool is_trusted(const CorvaneCa& ca, const RunOutput& check) const;
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  TrustStore(Kind kind, std::filesystem::path keychain) : kind_(kind), keychain_(std::move(keychain)) {}
  Kind kind_;
  std::filesystem::path keychain_;
};

}  // namespace corvane::desktop
