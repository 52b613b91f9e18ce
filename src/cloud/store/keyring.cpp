#include "cloud/store/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace corvane::cloud {
namespace {

constexpr std::string_view kSeedKind = "cloud-seed";
constexpr std::string_view kTokenKind = "cloud-token";
constexpr const char* kProbeUser = "corvane-cloud";

// Matched by its two attributes only, so an entry made by another tool
// under the same names is the same entry.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "corvane.Cloud";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

std::string user_of(std::string_view kind, std::string_view account) { return fmt::format("{}:{}", kind, account); }

// Runs `call` with a cancellable that is cancelled once the deadline has
// passed; libsecret then ends the call with G_IO_ERROR_CANCELLED.
template <class Call>
auto with_deadline(Call&& call, bool& timed_out) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;  // guards done
  std::condition_variable wake;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, kKeyringDeadline, [&] { return done; })) {
      timed_out = true;
      g_cancellable_cancel(cancellable);
    }
  });
  auto result = call(cancellable);
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

IoError keyring_error(GError* error, bool timed_out) {
  std::string text = timed_out ? fmt::format("the keyring did not answer within {} seconds", kKeyringDeadline.count())
                               : std::string(error->message);
  g_error_free(error);
  return IoError{IoError::Kind::Other, std::move(text)};
}

// The entry's value; nothing when there is no such entry.
std::expected<std::optional<std::string>, IoError> lookup(const std::string& user) {
  GError* error = nullptr;
  bool timed_out = false;
  gchar* value = with_deadline(
      [&](GCancellable* cancellable) {
        return secret_password_lookup_sync(schema(), cancellable, &error, "service", kKeyringService.data(), "user",
                                           user.c_str(), static_cast<char*>(nullptr));
      },
      timed_out);
  if (error != nullptr) {
    if (value != nullptr) secret_password_free(value);
    return std::unexpected(keyring_error(error, timed_out));
  }
  if (value == nullptr) return std::optional<std::string>();
  const std::size_t size = std::char_traits<char>::length(value);
  std::optional<std::string> out;
  if (size <= kMaxKeyringValueBytes) out.emplace(value, size);
  secret_password_free(value);  // wipes it
  if (!out) {
    return std::unexpected(IoError{IoError::Kind::InvalidData,
                                   fmt::format("the keyring entry {} is larger than {} bytes", user, kMaxKeyringValueBytes)});
  }
  return out;
}

std::expected<void, IoError> store(const std::string& user, const std::string& value) {
  GError* error = nullptr;
  bool timed_out = false;
  const std::string label = fmt::format("{} {}", kKeyringService, user);
  with_deadline(
      [&](GCancellable* cancellable) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                          cancellable, &error, "service", kKeyringService.data(), "user",
                                          user.c_str(), static_cast<char*>(nullptr));
      },
      timed_out);
  if (error != nullptr) return std::unexpected(keyring_error(error, timed_out));
  return {};
}

// No such entry is success.
std::expected<void, IoError> clear(const std::string& user) {
  GError* error = nullptr;
  bool timed_out = false;
  with_deadline(
      [&](GCancellable* cancellable) {
        return secret_password_clear_sync(schema(), cancellable, &error, "service", kKeyringService.data(), "user",
                                          user.c_str(), static_cast<char*>(nullptr));
      },
      timed_out);
  if (error != nullptr) return std::unexpected(keyring_error(error, timed_out));
  return {};
}

}  // namespace

std::expected<std::optional<Seed>, IoError> KeyringSeedStore::load_seed() const {
  auto value = lookup(user_of(kSeedKind, account_));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<Seed>();
  auto seed = decode_seed(**value);
  cloud::wipe(**value);
  if (!seed) return std::unexpected(std::move(seed.error()));
  return std::optional<Seed>(std::move(*seed));
}

std::expected<void, IoError> KeyringSeedStore::store_seed(const Seed& seed) const {
  std::string text = encode_seed(seed);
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
  if (auto seed = clear(user_of(kSeedKind, account_)); !seed) return seed;
  return clear(user_of(kTokenKind, account_));
}

std::optional<std::string> OsProbe::probe() {
  auto value = lookup(kProbeUser);
  if (!value) return std::move(value.error().message);
  if (*value) wipe(**value);
  return std::nullopt;
}

}  // namespace corvane::cloud
