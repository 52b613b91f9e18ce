/*
 * Keeps a relay's seed and session token in the system keyring by calling through a C function
 * table that a plugin supplies. The store's methods build a user name from kind and account, then
 * go through lookup, store or clear, which fetch the table, make one blocking call and turn a
 * failed status into an IoError. The loaded table is the only state shared between calls. Memory
 * that the plugin hands out goes back through the plugin's own free functions, and the copies of
 * secrets made by the load methods are wiped once converted.
 */
#include "cloud/store/keyring.h"

#include <fmt/format.h>

#include "cloud/store/keyring_plugin_abi.h"
#include "util/plugin.h"

namespace corvane::cloud {
namespace {

// The two kinds keep the seed and the token of one account in separate entries, so clearing the
// token leaves the seed alone.
constexpr std::string_view kSeedKind = "cloud-seed";
constexpr std::string_view kTokenKind = "cloud-token";
// It has no colon, while user_of puts one in every name it builds, so the probe can't hit a stored
// secret.
constexpr const char* kProbeUser = "corvane-cloud";

std::string user_of(std::string_view kind, std::string_view account) { return fmt::format("{}:{}", kind, account); }

// libsecret and what it brings (GLib, libgcrypt) live in the plugin, loaded
// on the first keyring call: a process that never uses the keyring maps
// none of them.
std::expected<const corvane_keyring_api*, std::string> plugin() {
  // A function-local static runs the loader once even when threads race on the first call. A
  // failed load is kept as well, so later calls return the same error without trying again.
  static const std::expected<const corvane_keyring_api*, std::string> loaded =
      []() -> std::expected<const corvane_keyring_api*, std::string> {
    const auto entry_of = [](void* symbol) { return reinterpret_cast<const corvane_keyring_api* (*)()>(symbol)(); };
    auto symbol = util::open_plugin(kKeyringPluginFile, CORVANE_KEYRING_ENTRY, [&](void* symbol) {
      // The version is compared before any function pointer is used, because another version may
      // lay out the table differently.
      const corvane_keyring_api* api = entry_of(symbol);
      return api != nullptr && api->version == CORVANE_KEYRING_ABI_VERSION;
    });
    if (!symbol) return std::unexpected("the keyring plugin " + symbol.error());
    return entry_of(*symbol);
  }();
  return loaded;
}

// The C interface takes the deadline as a plain unsigned number of seconds, here 120.
constexpr unsigned kDeadlineSeconds = static_cast<unsigned>(kKeyringDeadline.count());

// Takes ownership of text, which may be null: a timed-out call has none, and the message is then
// built from the deadline. The text is copied into the message before it is freed.
IoError keyring_error(const corvane_keyring_api& api, int status, char* text) {
  std::string message = status == CORVANE_KEYRING_TIMED_OUT
                            ? fmt::format("the keyring did not answer within {} seconds", kKeyringDeadline.count())
                        : text != nullptr ? std::string(text)
                                          : std::string("the keyring failed");
  api.free_text(text);
  return IoError{IoError::Kind::Other, std::move(message)};
}

// The entry's value; nothing when there is no such entry.
std::expected<std::optional<std::string>, IoError> lookup(const std::string& user) {
  auto api = plugin();
  if (!api) return std::unexpected(IoError{IoError::Kind::Other, api.error()});
  char* value = nullptr;
  char* error = nullptr;
  const int status = (*api)->lookup(kKeyringService.data(), user.c_str(), kDeadlineSeconds, &value, &error);
  if (status != CORVANE_KEYRING_OK) return std::unexpected(keyring_error(**api, status, error));
  // Null means there is no entry. An entry holding an empty string is not null and comes back as
  // an engaged, empty value.
  if (value == nullptr) return std::optional<std::string>();
  const std::size_t size = std::char_traits<char>::length(value);
  std::optional<std::string> out;
  // The size is checked before the copy: 65536 bytes pass, 65537 leave out empty. The plugin's
  // buffer is freed on both paths before the error is built.
  if (size <= kMaxKeyringValueBytes) out.emplace(value, size);
  (*api)->free_secret(value);  // wipes it
  if (!out) {
    return std::unexpected(
        IoError{IoError::Kind::InvalidData,
                fmt::format("the keyring entry {} is larger than {} bytes", user, kMaxKeyringValueBytes)});
  }
  return out;
}

std::expected<void, IoError> store(const std::string& user, const std::string& value) {
  auto api = plugin();
  if (!api) return std::unexpected(IoError{IoError::Kind::Other, api.error()});
  const std::string label = fmt::format("{} {}", kKeyringService, user);
  char* error = nullptr;
  const int status =
      (*api)->store(kKeyringService.data(), user.c_str(), label.c_str(), value.c_str(), kDeadlineSeconds, &error);
  if (status != CORVANE_KEYRING_OK) return std::unexpected(keyring_error(**api, status, error));
  return {};
}

// No such entry is success.
std::expected<void, IoError> clear(const std::string& user) {
  auto api = plugin();
  if (!api) return std::unexpected(IoError{IoError::Kind::Other, api.error()});
  char* error = nullptr;
  const int status = (*api)->clear(kKeyringService.data(), user.c_str(), kDeadlineSeconds, &error);
  if (status != CORVANE_KEYRING_OK) return std::unexpected(keyring_error(**api, status, error));
  return {};
}

}  // namespace

std::expected<std::optional<Seed>, IoError> KeyringSeedStore::load_seed() const {
  auto value = lookup(user_of(kSeedKind, account_));
  if (!value) return std::unexpected(std::move(value.error()));
  // The outer expected carries failure and the inner optional absence, so a caller must test both
  // before using the seed.
  if (!*value) return std::optional<Seed>();
  auto seed = decode_seed(**value);
  // Wiped before the decode result is tested, so a damaged entry's text is cleared too. The
  // cloud:: prefix is needed because the member function wipe hides the free one here.
  cloud::wipe(**value);
  if (!seed) return std::unexpected(std::move(seed.error()));
  return std::optional<Seed>(std::move(*seed));
}

std::expected<void, IoError> KeyringSeedStore::store_seed(const Seed& seed) const {
  std::string text = encode_seed(seed);
  // The result is held in a variable so that the Base64 text is wiped whether or not the store
  // succeeded.
  auto stored = store(user_of(kSeedKind, account_), text);
  cloud::wipe(text);
  return stored;
}

std::expected<std::optional<SessionToken>, IoError> KeyringSeedStore::load_token() const {
  auto value = lookup(user_of(kTokenKind, account_));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<SessionToken>();
  SessionToken token(**value);
  cloud::wipe(**value);
  return std::optional<SessionToken>(std::move(token));
}

std::expected<void, IoError> KeyringSeedStore::store_token(const SessionToken& token) const {
  return store(user_of(kTokenKind, account_), token.text());
}

std::expected<void, IoError> KeyringSeedStore::clear_token() const { return clear(user_of(kTokenKind, account_)); }

std::expected<void, IoError> KeyringSeedStore::wipe() const {
  // Clearing an absent entry succeeds, so after a failure on the token a second call passes the
  // missing seed and tries the token again.
  if (auto seed = clear(user_of(kSeedKind, account_)); !seed) return seed;
  return clear(user_of(kTokenKind, account_));
}

std::optional<std::string> OsProbe::probe() {
  // Uses the same lookup as real reads, so the probe also loads the plugin and can block for the
  // full deadline. A plugin that can't be loaded is reported through the returned text.
  auto value = lookup(kProbeUser);
  if (!value) return std::move(value.error().message);
  if (*value) wipe(**value);
  return std::nullopt;
}

}  // namespace corvane::cloud
