// The seven commands the pages in the window may invoke, and the rule of
// who may invoke which: the local status page `status`, `act` and
// `theme_get`; the backend's pages `theme_set`, `update_status`,
// `update_install` and `clipboard_image_png`; no page both sets. The
// clipboard's PNG goes to the page as base64 text: the web view's bridge
// hands a byte array to the page as a plain object, not as bytes. The
// window's bridge calls `invoke` on the UI thread with the calling page's
// kind; everything outside the program's state comes in through
// CommandDeps, so the commands are tested without a window.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "controller.h"
#include "navigation.h"
#include "paths.h"
#include "ui_state.h"
#include "update.h"

namespace corvane::desktop::shell {

inline constexpr std::size_t kMaxClipboardPng = 50u << 20;

struct CommandDeps {
  UiState* state = nullptr;
  std::optional<DesktopPaths> paths;
  std::optional<ActionTx> actions;
  // Present only while the updater thread runs.
  std::optional<Sender<update::Event>> updates;
  std::function<void()> quit;
  // Opens a folder or address with the user's default handler.
  std::function<std::expected<void, std::string>(const std::string& uri)> open;
  // The CLIPBOARD selection's image as PNG; empty when it holds none.
  std::function<std::expected<std::string, std::string>()> clipboard_png;
};

struct Reply {
  enum class Kind { Json, Error, Refused, Unknown };
  Kind kind = Kind::Json;
  std::string body;  // JSON text or the error text

  static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Reply error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// `args_json` is the request's argument object as JSON text.
[[nodiscard]] Reply invoke(CommandDeps& deps, std::string_view command, std::string_view args_json, PageKind caller);

// The bytes, or "clipboard image is larger than 50 MB" past 50 MiB.
[[nodiscard]] std::expected<std::string, std::string> checked_png(std::string png);

}  // namespace corvane::desktop::shell
