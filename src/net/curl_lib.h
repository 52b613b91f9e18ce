// libcurl, loaded on first use rather than at start: with its TLS,
// Kerberos, LDAP, SSH and IDN stacks it brings some thirty libraries that a
// session sending no request (yet) should neither map nor relocate. Internal
// to net/ (.cpp files only). Any thread: the first call loads; a program
// that cannot load it stops with a message, as no client could work.
#pragma once

#include <curl/curl.h>

namespace corvane::net::detail::curl {

// The functions this program calls, by their libcurl names without the
// `curl_` prefix.
struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

[[nodiscard]] const Api& api();

}  // namespace corvane::net::detail::curl
