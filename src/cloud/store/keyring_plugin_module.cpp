// The keyring plugin: libsecret's password calls behind the table of
// keyring_plugin_abi.h, each given up at its deadline.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/store/keyring_plugin_abi.h"

namespace {

// Matched by its two attributes only, so an entry made by another tool
// under the same names is the same entry.
const SecretSchema* schema() {
  // Built once and kept for the life of the process, since libsecret gets a pointer to it on each
  // call. The braces zero the struct, so the attribute after "user" has a null name, which ends
  // the list.
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "corvane.Cloud";
    // Without this flag libsecret would also match on the schema name and miss entries stored
    // under another schema.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

// Runs `call` with a cancellable that is cancelled once `seconds` have
// passed; libsecret then ends the call with G_IO_ERROR_CANCELLED.
template <class Call>
auto with_deadline(unsigned seconds, Call&& call, bool& timed_out) {
  // The call runs on the calling thread while a second thread waits for either done or the
  // deadline. The watchdog uses this frame's locals by reference, so it must be joined before the
  // function returns.
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;  // guards done
  std::condition_variable wake;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate form ignores spurious wakeups and returns false only if done is still unset
    // when the time is up.
    if (!wake.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
      timed_out = true;
      g_cancellable_cancel(cancellable);
    }
  });
  auto result = call(cancellable);
  {
    const std::lock_guard lock(mutex);
    // Set under the mutex so that the change can't fall between the watchdog's check of done and
    // its sleep, where the wakeup would be lost.
    done = true;
  }
  wake.notify_one();
  // After the join nothing else uses the cancellable or writes timed_out, so the one can be
  // released and the caller can read the other without a lock.
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// Consumes error. The message is duplicated first because g_error_free releases it, and a timeout
// leaves the text null for the loader to word itself.
int failure(GError* error, bool timed_out, char** text) {
  const int status = timed_out ? CORVANE_KEYRING_TIMED_OUT : CORVANE_KEYRING_FAILED;
  *text = timed_out ? nullptr : g_strdup(error->message);
  g_error_free(error);
  return status;
}

int lookup(const char* service, const char* user, unsigned deadline, char** value, char** error_text) {
  GError* error = nullptr;
  bool timed_out = false;
  *value = with_deadline(
      deadline,
      [&](GCancellable* cancellable) {
        return secret_password_lookup_sync(schema(), cancellable, &error, "service", service, "user", user,
                                           static_cast<char*>(nullptr));
      },
      timed_out);
  // The error decides, not timed_out: a call that finishes just as the deadline passes may have
  // both a value and the flag set, and still counts as a success. No error and a null value means
  // no entry.
  if (error != nullptr) {
    if (*value != nullptr) secret_password_free(*value);
    *value = nullptr;
    return failure(error, timed_out, error_text);
  }
  return CORVANE_KEYRING_OK;
}

int store(const char* service, const char* user, const char* label, const char* value, unsigned deadline,
          char** error_text) {
  GError* error = nullptr;
  bool timed_out = false;
  // The returned boolean is dropped, as error alone tells success from failure.
  with_deadline(
      deadline,
      [&](GCancellable* cancellable) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, value, cancellable, &error,
                                          "service", service, "user", user, static_cast<char*>(nullptr));
      },
      timed_out);
  return error != nullptr ? failure(error, timed_out, error_text) : CORVANE_KEYRING_OK;
}

int clear(const char* service, const char* user, unsigned deadline, char** error_text) {
  GError* error = nullptr;
  bool timed_out = false;
  with_deadline(
      deadline,
      [&](GCancellable* cancellable) {
        // libsecret returns FALSE without an error when nothing matched, so going by error makes
        // clearing an absent entry a success.
        return secret_password_clear_sync(schema(), cancellable, &error, "service", service, "user", user,
                                          static_cast<char*>(nullptr));
      },
      timed_out);
  return error != nullptr ? failure(error, timed_out, error_text) : CORVANE_KEYRING_OK;
}

void free_secret(char* value) {
  if (value != nullptr) secret_password_free(value);  // wipes it
}

// g_free accepts null, which the loader relies on after a timeout.
void free_text(char* text) { g_free(text); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const corvane_keyring_api* corvane_keyring_api_v1(void) {
  // Filled by position, so the order must follow the struct. free_secret and free_text have the
  // same type, and swapping them would still compile.
  static const corvane_keyring_api kApi{CORVANE_KEYRING_ABI_VERSION, lookup, store, clear, free_secret, free_text};
  return &kApi;
}
