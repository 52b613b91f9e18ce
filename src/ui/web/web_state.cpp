#include "ui/web/web_state.h"

#include <boost/asio/any_io_executor.hpp>

namespace corvane::ui::web {

std::expected<WebState, std::string> make_web_state(const boot::WebLaunch& launch) {
  WebState state;
  config::UploadsConfig uploads;
  if (launch.deps) {
    const auto& web = launch.deps->config->general.web;
    // A zero period would make the sweep spin; refused rather than guessed.
    if (web.reaper_tick_secs == 0) {
      return std::unexpected(std::string(
          "general.web.reaper_tick_secs must be at least 1 — it is how often idle sessions are looked for"));
    }
    state.deps = launch.deps;
    state.session_ttl = std::chrono::seconds(web.session_ttl_secs);
    state.reaper_tick = std::chrono::seconds(web.reaper_tick_secs);
    state.turn_end = launch.deps->turn_end;
    uploads = launch.deps->uploads.limits;
  }
  // One file per upload request, plus room for the form around it.
  state.upload_body_limit = uploads.max_file_bytes() + (1u << 20);
  return state;
}

void start_reaper(const WebState& state, const boost::asio::any_io_executor& executor) {
  (void)state;
  (void)executor;
}

}  // namespace corvane::ui::web
