// What the window may load and which pages may call the program's
// commands. The window shows two kinds of page: our own local status page
// and the backend's web client at the current backend's origin (scheme,
// host and port of its WebTarget, whatever port config.yaml chose). Every
// other web or mail address goes to the system browser; anything else is
// refused. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// Our local pages: the web view's own scheme with host "localhost", or
// http(s) at the reserved name under ".localhost".
inline constexpr std::string_view kLocalScheme = "corvane-app";
inline constexpr std::string_view kLocalHost = "corvane-app.localhost";
inline constexpr std::string_view kRestartAddress = "corvane-desktop:restart";

// An address as far as these rules need it: its scheme, its text and, for
// hierarchical web addresses, its origin (default ports filled in).
struct Url {
  struct Origin {
    std::string scheme, host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
  };
  std::string scheme;            // lower case
  std::string text;              // with the scheme in lower case
  std::optional<Origin> origin;  // none: opaque (mailto:, data:, about:, …)

  // None for text that is no absolute address.
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);
};

enum class Navigation { InApp, External, Restart, Deny };

// `backend` is the backend's base address ("https://127.0.0.1:7823") while
// it is ready, none otherwise.
[[nodiscard]] Navigation classify_navigation(const Url& url, std::optional<std::string_view> backend);

// Whether a TLS failure there may be settled by trusting the backend's own
// CA: https at 127.0.0.1, on the ready backend's origin.
[[nodiscard]] bool may_trust_corvane_cert(const Url& url, std::optional<std::string_view> backend);

enum class PageKind { Local, Backend, Other };
[[nodiscard]] PageKind page_kind(const Url& url, std::optional<std::string_view> backend);

// The local page may call act, status and theme_get; the backend's pages
// clipboard_image_png, theme_set, update_install and update_status; no
// command is open to both, and other pages get none.
[[nodiscard]] bool command_allowed(std::string_view command, PageKind page);

}  // namespace corvane::desktop
