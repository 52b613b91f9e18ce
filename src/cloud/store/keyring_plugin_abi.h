// The plain C face of the keyring plugin (libcorvane_keyring.so): the
// system keyring through libsecret, kept out of the program so that
// libsecret, GLib and libgcrypt are mapped only by a process that uses
// the keyring. Shared by the plugin and keyring.cpp; C types only. Any
// thread: each call blocks on D-Bus until its deadline.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever a function's meaning or the table's layout changes; the
// loader refuses a plugin of another version.
#define CORVANE_KEYRING_ABI_VERSION 1u

enum corvane_keyring_status {
  CORVANE_KEYRING_OK = 0,
  CORVANE_KEYRING_FAILED = 1,     // `*error` says why
  CORVANE_KEYRING_TIMED_OUT = 2,  // no answer within the deadline
};

// Entries are matched by their "service" and "user" attributes alone.
// `*error` (for CORVANE_KEYRING_FAILED) is freed with free_text.
struct corvane_keyring_api {
  uint32_t version;

  // `*value` is the entry's value (freed with free_secret, which wipes it),
  // or NULL when there is no such entry.
  int (*lookup)(const char* service, const char* user, unsigned deadline_seconds, char** value, char** error);
  int (*store)(const char* service, const char* user, const char* label, const char* value, unsigned deadline_seconds,
               char** error);
  // No such entry is success.
  int (*clear)(const char* service, const char* user, unsigned deadline_seconds, char** error);
  void (*free_secret)(char* value);
  void (*free_text)(char* text);
};

// The one exported symbol.
#define CORVANE_KEYRING_ENTRY "corvane_keyring_api_v1"
const struct corvane_keyring_api* corvane_keyring_api_v1(void);

#ifdef __cplusplus
}
#endif
