#include "update.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "overload.h"

namespace corvane::desktop::update {
namespace {

using desktop::Overload;

std::optional<std::string> known_of(const State& s) {
  if (const auto* a = std::get_if<Available>(&s)) return a->version;
  if (const auto* f = std::get_if<Failed>(&s)) return f->version;
  return std::nullopt;
}

std::optional<std::string> installing_version(const State& s) {
  if (const auto* d = std::get_if<Downloading>(&s)) return d->version;
  if (const auto* i = std::get_if<Installing>(&s)) return i->version;
  return std::nullopt;
}

Effect notify_if(bool manual, Dialog d) {
  if (manual) return effect::Notify{std::move(d)};
  return effect::None{};
}

}  // namespace

std::pair<State, Effect> step(const State& state, Event ev) {
  const std::pair<State, Effect> unchanged{state, effect::None{}};
  return std::visit(Overload{
                        [&](const event::Check& c) -> std::pair<State, Effect> {
                          if (std::holds_alternative<Idle>(state))
                            return {Checking{std::nullopt, c.manual}, effect::Check{}};
                          if (const auto* ch = std::get_if<Checking>(&state); ch && !ch->manual && c.manual) {
                            return {Checking{ch->known, true}, effect::None{}};
                          }
                          if (auto known = known_of(state))
                            return {Checking{std::move(known), c.manual}, effect::Check{}};
                          return unchanged;
                        },
                        [&](const event::Install&) -> std::pair<State, Effect> {
                          if (auto v = known_of(state)) return {Downloading{std::move(*v)}, effect::Install{}};
                          return unchanged;
                        },
                        [&](const event::CheckDone& done) -> std::pair<State, Effect> {
                          const auto* ch = std::get_if<Checking>(&state);
                          if (!ch) return unchanged;
                          return std::visit(
                              Overload{
                                  [&](const NewVersion& v) -> std::pair<State, Effect> {
                                    return {Available{v.version}, notify_if(ch->manual, dialog::Available{v.version})};
                                  },
                                  [&](const UpToDate&) -> std::pair<State, Effect> {
                                    return {Idle{}, notify_if(ch->manual, dialog::UpToDate{})};
                                  },
                                  [&](const CheckError& e) -> std::pair<State, Effect> {
                                    State next = ch->known ? State(Available{*ch->known}) : State(Idle{});
                                    return {std::move(next), notify_if(ch->manual, dialog::CheckFailed{e.text})};
                                  },
                              },
                              done.result);
                        },
                        [&](const event::Downloaded& d) -> std::pair<State, Effect> {
                          if (std::holds_alternative<Downloading>(state))
                            return {Installing{d.version}, effect::None{}};
                          return unchanged;
                        },
                        [&](const event::InstallDone& done) -> std::pair<State, Effect> {
                          const auto v = installing_version(state);
                          if (!v) return unchanged;
                          if (done.error) return {Failed{*v}, effect::Notify{dialog::UpdateFailed{*done.error}}};
                          return {Idle{}, effect::None{}};
                        },
                    },
                    ev);
}

bool due(WallTime last, WallTime now) { return now < last || now - last >= std::chrono::seconds(86400); }

std::string UpdateView::to_json() const {
  nlohmann::ordered_json j;
  j["state"] = state;
  if (version) j["version"] = *version;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<UpdateView> view(const State& state) {
  return std::visit(Overload{
                        [](const Idle&) -> std::optional<UpdateView> { return std::nullopt; },
                        [](const Checking& c) -> std::optional<UpdateView> {
                          if (!c.known) return std::nullopt;
                          return UpdateView{"available", c.known};
                        },
                        [](const Available& a) -> std::optional<UpdateView> {
                          return UpdateView{"available", a.version};
                        },
                        [](const Downloading&) -> std::optional<UpdateView> {
                          return UpdateView{"installing", std::nullopt};
                        },
                        [](const Installing&) -> std::optional<UpdateView> {
                          return UpdateView{"installing", std::nullopt};
                        },
                        [](const Failed& f) -> std::optional<UpdateView> {
                          return UpdateView{"failed", f.version};
                        },
                    },
                    state);
}

MenuLabel menu_label(const State& state) {
  return std::visit(Overload{
                        [](const Idle&) {
                          return MenuLabel{"Check for updates…", true};
                        },
                        [](const Checking&) {
                          return MenuLabel{"Checking for updates…", false};
                        },
                        [](const Available& a) {
                          return MenuLabel{fmt::format("Update available — v{}", a.version), true};
                        },
                        [](const Downloading& d) {
                          return MenuLabel{fmt::format("Downloading v{}…", d.version), false};
                        },
                        [](const Installing& i) {
                          return MenuLabel{fmt::format("Installing v{}…", i.version), false};
                        },
                        [](const Failed& f) {
                          return MenuLabel{fmt::format("Update to v{} failed — retry", f.version), true};
                        },
                    },
                    state);
}

void process_effect(UpdateSys& sys, State& state, WallTime& last, Effect eff, const std::function<WallTime()>& wall) {
  // Each effect leads to at most one more; a loop keeps the stack flat.
  while (true) {
    if (std::holds_alternative<effect::None>(eff)) return;
    if (const auto* n = std::get_if<effect::Notify>(&eff)) {
      sys.notify(n->dialog);
      return;
    }
    Event next;
    if (std::holds_alternative<effect::Check>(eff)) {
      last = wall();
      next = event::CheckDone{sys.check()};
    } else {
      auto error = sys.install([&](std::string version) {
        auto [s, ignored] = step(state, event::Downloaded{std::move(version)});
        state = std::move(s);
        sys.render(state);
      });
      next = event::InstallDone{std::move(error)};
    }
    auto [s, e] = step(state, std::move(next));
    state = std::move(s);
    sys.render(state);
    eff = std::move(e);
  }
}

void run_loop_with(UpdateSys& sys, Receiver<Event>& events, std::chrono::milliseconds interval,
                   const std::function<WallTime()>& wall) {
  State state = Idle{};
  sys.render(state);
  WallTime last = wall();
  const auto handle = [&](Event ev) {
    auto [s, e] = step(state, std::move(ev));
    state = std::move(s);
    sys.render(state);
    process_effect(sys, state, last, std::move(e), wall);
  };
  handle(event::Check{false});
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    const bool fits = interval < std::chrono::steady_clock::time_point::max() - now;
    auto ev = fits ? events.recv_until(now + interval) : events.recv();
    if (ev) {
      handle(std::move(*ev));
    } else if (ev.error() == RecvError::Closed) {
      return;
    } else if (due(last, wall())) {
      handle(event::Check{false});
    }
  }
}

}  // namespace corvane::desktop::update
