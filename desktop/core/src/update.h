// Self-update, the platform-free half: a pure state machine (`step`: state
// and event in, next state and one effect out), the daily schedule of
// automatic checks (`due`), the two ways the state is shown (`view` for the
// web client's banner, `menu_label` for the tray item), and the updater
// thread's loop, written against UpdateSys (the shell asks the update
// endpoint, installs, shows dialogs and publishes the rendering).
//
// Only the updater thread holds the State; others send it Events through
// its channel (the tray's item: Check{manual}; the banner: Install).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "channel.h"

namespace corvane::desktop::update {

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Checking {
  std::optional<std::string> known;  // offered (or failed) before this check
  bool manual = false;               // the user asked: the outcome gets a dialog
  bool operator==(const Checking&) const = default;
};
struct Available {
  std::string version;
  bool operator==(const Available&) const = default;
};
struct Downloading {
  std::string version;
  bool operator==(const Downloading&) const = default;
};
struct Installing {
  std::string version;
  bool operator==(const Installing&) const = default;
};
struct Failed {
  std::string version;
  bool operator==(const Failed&) const = default;
};
using State = std::variant<Idle, Checking, Available, Downloading, Installing, Failed>;

// What a check found: a newer version, nothing newer, or an error text.
struct NewVersion {
  std::string version;
  bool operator==(const NewVersion&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct CheckError {
  std::string text;
  bool operator==(const CheckError&) const = default;
};
using CheckResult = std::variant<NewVersion, UpToDate, CheckError>;

namespace event {
struct Check {
  bool manual = false;
  bool operator==(const Check&) const = default;
};
struct Install {
  bool operator==(const Install&) const = default;
};
struct CheckDone {
  CheckResult result;
  bool operator==(const CheckDone&) const = default;
};
struct Downloaded {
  std::string version;
  bool operator==(const Downloaded&) const = default;
};
struct InstallDone {
  std::optional<std::string> error;  // none: there was nothing to install
  bool operator==(const InstallDone&) const = default;
};
}  // namespace event
using Event = std::variant<event::Check, event::Install, event::CheckDone, event::Downloaded, event::InstallDone>;

namespace dialog {
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct CheckFailed {
  std::string error;
  bool operator==(const CheckFailed&) const = default;
};
struct UpdateFailed {
  std::string error;
  bool operator==(const UpdateFailed&) const = default;
};
struct Available {
  std::string version;
  bool operator==(const Available&) const = default;
};
}  // namespace dialog
using Dialog = std::variant<dialog::UpToDate, dialog::CheckFailed, dialog::UpdateFailed, dialog::Available>;

namespace effect {
struct None {
  bool operator==(const None&) const = default;
};
struct Check {
  bool operator==(const Check&) const = default;
};
struct Install {
  bool operator==(const Install&) const = default;
};
struct Notify {
  Dialog dialog;
  bool operator==(const Notify&) const = default;
};
}  // namespace effect
using Effect = std::variant<effect::None, effect::Check, effect::Install, effect::Notify>;

[[nodiscard]] std::pair<State, Effect> step(const State& state, Event event);

using WallTime = std::chrono::system_clock::time_point;
// A day since `last`, or the clock went back.
[[nodiscard]] bool due(WallTime last, WallTime now);

// The banner: {"state":"available","version":…}, {"state":"installing"},
// {"state":"failed","version":…}; none shows nothing (null).
struct UpdateView {
  std::string state;
  std::optional<std::string> version;
  [[nodiscard]] std::string to_json() const;
  bool operator==(const UpdateView&) const = default;
};
[[nodiscard]] std::optional<UpdateView> view(const State& state);

struct MenuLabel {
  std::string text;
  bool enabled = false;
  bool operator==(const MenuLabel&) const = default;
};
[[nodiscard]] MenuLabel menu_label(const State& state);

// The effects, called on the updater thread only.
class UpdateSys {
 public:
  virtual ~UpdateSys() = default;
  [[nodiscard]] virtual CheckResult check() = 0;
  // Calls `downloaded` once the download of a version succeeded; returns
  // only when the install did not end in a restart.
  [[nodiscard]] virtual std::optional<std::string> install(std::function<void(std::string)> downloaded) = 0;
  virtual void notify(const Dialog& dialog) = 0;  // shown without waiting
  virtual void render(const State& state) = 0;
};

// Carries out `effect` and every effect that follows from it.
void process_effect(UpdateSys& sys, State& state, WallTime& last, Effect effect,
                    const std::function<WallTime()>& wall = std::chrono::system_clock::now);

// How long the updater thread sleeps at most between looks at the schedule.
inline constexpr std::chrono::seconds kCheckInterval{3600};

// The updater thread: a check at once, then events as they come and an
// automatic check when a wake-up (every `interval`) finds one due. Returns
// when every sender is gone.
void run_loop_with(UpdateSys& sys, Receiver<Event>& events, std::chrono::milliseconds interval,
                   const std::function<WallTime()>& wall = std::chrono::system_clock::now);

}  // namespace corvane::desktop::update
