#include "trust_store.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "text.h"

namespace corvane::desktop {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding required, unused bits zero.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("length is not a multiple of 4"));
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0, ++pad;
        continue;
      }
      if (pad > 0) return std::unexpected(fmt::format("invalid padding at offset {}", i + k));
      v[k] = sextet(c);
      if (v[k] < 0) return std::unexpected(fmt::format("invalid symbol at offset {}", i + k));
    }
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
      return std::unexpected(fmt::format("non-canonical trailing bits at offset {}", i + 3 - pad));
    }
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02X}", md[i]);
  return hex;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::expected<CorvaneCa, std::string> CorvaneCa::parse(const std::filesystem::path& path, std::string_view pem) {
  const std::string& raw = path.native();
  if (!valid_utf8(raw)) return std::unexpected(fmt::format("non-UTF-8 CA path: {}", lossy_utf8(raw)));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  const std::size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return std::unexpected(std::string("no CERTIFICATE block in the CA PEM"));
  const std::size_t body = begin + kBegin.size();
  const std::size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return std::unexpected(std::string("CA PEM has no END CERTIFICATE line"));
  auto der = base64_decode(without_whitespace(pem.substr(body, end - body)));
  if (!der) return std::unexpected(fmt::format("CA PEM body is not valid base64: {}", der.error()));
  return CorvaneCa{raw, sha1_hex(*der)};
}

std::string TrustCmd::display() const {
  std::string s = program;
  for (const auto& a : args) s += " " + a;
  return s;
}

std::optional<TrustStore> TrustStore::for_platform(Platform platform, const std::filesystem::path& home) {
  switch (platform) {
    case Platform::Windows: return TrustStore(Kind::WindowsUserRoot, {});
    case Platform::MacOs: return TrustStore(Kind::MacLoginKeychain, home / "Library/Keychains/login.keychain-db");
    case Platform::Linux: break;
  }
  return std::nullopt;
}

TrustCmd TrustStore::check_cmd(const CorvaneCa& ca) const {
  if (kind_ == Kind::WindowsUserRoot) return {"certutil.exe", {"-user", "-store", "Root", ca.sha1}};
  return {"/usr/bin/security", {"verify-cert", "-c", ca.path, "-p", "ssl", "-l", "-L", "-R", "offline"}};
}

TrustCmd TrustStore::add_cmd(const CorvaneCa& ca) const {
  if (kind_ == Kind::WindowsUserRoot) return {"certutil.exe", {"-user", "-addstore", "Root", ca.path}};
  return {"/usr/bin/security",
          {"add-trusted-cert", "-r", "trustRoot", "-p", "ssl", "-k", lossy_utf8(keychain_.native()), ca.path}};
}

bool TrustStore::is_trusted(const CorvaneCa& ca, const RunOutput& check) const {
  if (check.code != 0) return false;
  if (kind_ == Kind::MacLoginKeychain) return true;
  return upper(without_whitespace(check.stdout_text)).find(ca.sha1) != std::string::npos;
}

}  // namespace corvane::desktop
