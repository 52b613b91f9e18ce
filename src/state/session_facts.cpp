// The small facts of a session.
#include "state/session_facts.h"

#include <limits>
#include <system_error>
#include <utility>

namespace corvane::state {

namespace {

// The error_code overload reports a failed lookup instead of throwing out of the constructor; the
// folder is then an empty path.
std::filesystem::path process_cwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

}  // namespace

// Keeps a reference, so the SessionState must outlive this object. The process folder is read once
// here; a later change of it is not followed, and session_cwd() changes through set_session_cwd().
SessionFacts::SessionFacts(SessionState& session) : session_(session), session_cwd_(process_cwd()) {}

void SessionFacts::set_status(std::optional<std::string> text) {
  // mutate() runs the lambda before it returns, so moving out of the by-reference capture is
  // sound. A nullopt clears the line.
  session_.mutate([&](ui::AppState& s) { s.status_message = std::move(text); });
}

void SessionFacts::set_command_running(bool running) {
  session_.mutate([&](ui::AppState& s) { s.command_running = running; });
}

void SessionFacts::request_exit() {
  session_.mutate([](ui::AppState& s) { s.exit_requested = true; });
}

bool SessionFacts::exit_requested() const {
  return session_.read([](const ui::AppState& s) { return s.exit_requested; });
}

void SessionFacts::increment_pending_input() {
  session_.mutate([](ui::AppState& s) {
    // At the largest value the count stays put instead of wrapping to 0; mutate() still publishes.
    if (s.pending_input_count < std::numeric_limits<std::uint64_t>::max()) ++s.pending_input_count;
  });
}

void SessionFacts::decrement_pending_input() {
  session_.mutate([](ui::AppState& s) {
    // The count is unsigned, so taking one from 0 would wrap to the largest value.
    if (s.pending_input_count > 0) --s.pending_input_count;
  });
}

void SessionFacts::set_pending_input_count(std::uint64_t count) {
  session_.mutate([&](ui::AppState& s) { s.pending_input_count = count; });
}

void SessionFacts::set_final_broadcast(bool is_final) {
  session_.edit_unpublished([&](ui::AppState& s) { s.is_final = is_final; });
}

void SessionFacts::set_catalog(std::vector<config::ProfileInfo> catalog) {
  session_.mutate([&](ui::AppState& s) { s.catalog = std::move(catalog); });
}

void SessionFacts::set_visible_tabs(std::vector<std::string> tabs) {
  session_.mutate([&](ui::AppState& s) { s.visible_tabs = std::move(tabs); });
}

void SessionFacts::set_profile_pinned(bool pinned) {
  session_.mutate([&](ui::AppState& s) { s.profile_pinned = pinned; });
}

void SessionFacts::set_supports_vision(bool supports) {
  session_.mutate([&](ui::AppState& s) { s.supports_vision = supports; });
}

void SessionFacts::set_model(std::string model) {
  session_.mutate([&](ui::AppState& s) { s.stats.model = std::move(model); });
}

std::string SessionFacts::get_model() const {
  // The lambda returns by value, so the string is copied under the read lock and a later
  // set_model() cannot change it in the caller's hands.
  return session_.read([](const ui::AppState& s) { return s.stats.model; });
}

void SessionFacts::set_provider_name(std::string name) {
  session_.mutate([&](ui::AppState& s) { s.stats.provider_name = std::move(name); });
}

std::string SessionFacts::get_provider_name() const {
  return session_.read([](const ui::AppState& s) { return s.stats.provider_name; });
}

void SessionFacts::set_model_alias(std::string alias) {
  session_.mutate([&](ui::AppState& s) { s.stats.model_alias = std::move(alias); });
}

std::string SessionFacts::get_model_alias() const {
  return session_.read([](const ui::AppState& s) { return s.stats.model_alias; });
}

void SessionFacts::set_welcome(ui::WelcomeState welcome) {
  session_.edit_unpublished([&](ui::AppState& s) { s.welcome = std::move(welcome); });
  // Comes after the edit, so a reader that sees this step of the revision and then calls
  // get_state() finds the panel there.
  session_.bump_revision();
}

void SessionFacts::update_welcome_cwd(const std::filesystem::path& cwd) {
  session_.mutate_if([&](ui::AppState& s) {
    // Returning false skips both the revision and the snapshot. Paths compare by their text, not
    // on disk: "/work" and "/work/" count as different.
    if (!s.welcome || s.welcome->cwd == cwd) return false;
    s.welcome->cwd = cwd;
    return true;
  });
}

void SessionFacts::update_welcome_for_model(std::string provider_name, std::string model, std::uint64_t max_tokens,
                                            bool cost_tracking) {
  session_.mutate_if([&](ui::AppState& s) {
    if (!s.welcome) return false;
    ui::WelcomeState& w = *s.welcome;
    // Compares before the moves below, which empty the arguments. One differing field is enough to
    // rewrite all four and publish.
    if (w.provider_name == provider_name && w.model == model && w.max_tokens == max_tokens &&
        w.cost_tracking_enabled == cost_tracking) {
      return false;
    }
    w.provider_name = std::move(provider_name);
    w.model = std::move(model);
    w.max_tokens = max_tokens;
    w.cost_tracking_enabled = cost_tracking;
    return true;
  });
}

void SessionFacts::init_context_manager(ContextManager context) {
  // Copies the shown figures out first, because the context is moved away below.
  session_.edit_unpublished([&](ui::AppState& s) {
    s.context.window_size = context.window_size;
    s.context.compaction_threshold = context.settings.threshold;
    s.context.compaction_enabled = context.settings.enabled;
  });
  {
    // Taken after edit_unpublished() has let go of the state lock and released before publish()
    // takes it again, so the two locks never nest.
    std::lock_guard lock(facts_mu_);
    context_manager_ = std::move(context);
  }
  // Last, so a subscriber that reacts to this snapshot finds context_manager() already set.
  session_.publish();
}

// Hands out a copy made under the lock; nullopt until init_context_manager() has run.
std::optional<ContextManager> SessionFacts::context_manager() const {
  std::lock_guard lock(facts_mu_);
  return context_manager_;
}

void SessionFacts::set_vector(std::shared_ptr<vector::VectorStore> store) {
  std::lock_guard lock(facts_mu_);
  vector_store_ = std::move(store);
}

// The returned pointer shares ownership, so the caller's store lives on when set_vector() replaces
// it. Null until one is set.
std::shared_ptr<vector::VectorStore> SessionFacts::vector_store() const {
  std::lock_guard lock(facts_mu_);
  return vector_store_;
}

void SessionFacts::set_session_cwd(std::filesystem::path cwd) {
  std::lock_guard lock(facts_mu_);
  session_cwd_ = std::move(cwd);
}

std::filesystem::path SessionFacts::session_cwd() const {
  std::lock_guard lock(facts_mu_);
  return session_cwd_;
}

}  // namespace corvane::state
