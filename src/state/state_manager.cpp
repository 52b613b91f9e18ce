// The manager's construction, publication, the facts of the UI state and
// saving. Conversations, chat recording, history, turns, background
// processes, sub-agent runs and the panels are in the state_manager_*.cpp
// files beside this one.
#include "state/state_manager.h"

#include <limits>
#include <system_error>
#include <utility>

#include "log/log.h"
#include "state/chat_records.h"
#include "state/state_log.h"

namespace corvane::state {

namespace {

std::filesystem::path process_cwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

}  // namespace

std::shared_ptr<StateManager> StateManager::create(Options options) {
  // Not make_shared: the constructor is private.
  return std::shared_ptr<StateManager>(new StateManager(std::move(options)));
}

StateManager::StateManager(Options options)
    : clock_(*options.clock),
      storage_(std::move(options.storage)),
      uploads_(std::move(options.uploads)),
      turn_end_tx_(std::move(options.turn_end_tx)),
      pause_gate_(std::make_shared<PauseGate>(*options.clock)),
      stats_(std::make_shared<SharedSessionStats>()),
      session_cwd_(process_cwd()),
      bg_registry_(std::move(options.bg_registry)),
      executor_(std::move(options.executor)) {
  // Nobody can subscribe yet: no publication.
  state_.upload_limits = uploads_.limits;
}

// ---- Publication ------------------------------------------------------------

void StateManager::publish_locked(const ui::AppState& state) {
  revision_.fetch_add(1);
  std::lock_guard lock(subscribers_mu_);
  if (subscribers_.empty()) return;
  auto copy = std::make_shared<ui::AppState>(state);
  mark_thinking_shown(*copy);
  const ui::SharedAppState snapshot = std::move(copy);
  // A full or abandoned queue is dropped rather than waited for; its
  // receiver still gets what is already queued.
  std::erase_if(subscribers_, [&](auto& tx) { return !tx.try_send(snapshot); });
}

void StateManager::mark_thinking_shown(ui::AppState& copy) const {
  copy.chat.messages.show_thinking(display_reasoning_.load());
}

runtime::Receiver<ui::SharedAppState> StateManager::subscribe() {
  auto [tx, rx] = runtime::bounded_channel<ui::SharedAppState>(kSubscriberQueueCapacity);
  auto copy = std::make_shared<ui::AppState>(get_state());
  mark_thinking_shown(*copy);
  (void)tx.try_send(std::move(copy));
  std::lock_guard lock(subscribers_mu_);
  subscribers_.push_back(std::move(tx));
  return std::move(rx);
}

ui::AppState StateManager::get_state() const {
  std::shared_lock lock(state_mu_);
  return state_;
}

// ---- Facts ---------------------------------------------------------------

void StateManager::set_status(std::optional<std::string> text) {
  mutate([&](ui::AppState& s) { s.status_message = std::move(text); });
}

void StateManager::set_command_running(bool running) {
  mutate([&](ui::AppState& s) { s.command_running = running; });
}

void StateManager::request_exit() {
  mutate([](ui::AppState& s) { s.exit_requested = true; });
}

bool StateManager::exit_requested() const {
  std::shared_lock lock(state_mu_);
  return state_.exit_requested;
}

void StateManager::increment_pending_input() {
  mutate([](ui::AppState& s) {
    if (s.pending_input_count < std::numeric_limits<std::uint64_t>::max()) ++s.pending_input_count;
  });
}

void StateManager::decrement_pending_input() {
  mutate([](ui::AppState& s) {
    if (s.pending_input_count > 0) --s.pending_input_count;
  });
}

void StateManager::set_pending_input_count(std::uint64_t count) {
  mutate([&](ui::AppState& s) { s.pending_input_count = count; });
}

void StateManager::set_final_broadcast(bool is_final) {
  std::unique_lock lock(state_mu_);
  state_.is_final = is_final;
}

void StateManager::set_catalog(std::vector<config::ProfileInfo> catalog) {
  mutate([&](ui::AppState& s) { s.catalog = std::move(catalog); });
}

void StateManager::set_visible_tabs(std::vector<std::string> tabs) {
  mutate([&](ui::AppState& s) { s.visible_tabs = std::move(tabs); });
}

void StateManager::set_profile_pinned(bool pinned) {
  mutate([&](ui::AppState& s) { s.profile_pinned = pinned; });
}

void StateManager::set_supports_vision(bool supports) {
  mutate([&](ui::AppState& s) { s.supports_vision = supports; });
}

void StateManager::set_model(std::string model) {
  mutate([&](ui::AppState& s) { s.stats.model = std::move(model); });
}

std::string StateManager::get_model() const {
  std::shared_lock lock(state_mu_);
  return state_.stats.model;
}

void StateManager::set_provider_name(std::string name) {
  mutate([&](ui::AppState& s) { s.stats.provider_name = std::move(name); });
}

std::string StateManager::get_provider_name() const {
  std::shared_lock lock(state_mu_);
  return state_.stats.provider_name;
}

void StateManager::set_model_alias(std::string alias) {
  mutate([&](ui::AppState& s) { s.stats.model_alias = std::move(alias); });
}

std::string StateManager::get_model_alias() const {
  std::shared_lock lock(state_mu_);
  return state_.stats.model_alias;
}

void StateManager::set_provider_kind(std::optional<config::ProviderType> kind) {
  std::unique_lock lock(state_mu_);
  provider_kind_ = kind;
}

std::optional<config::ProviderType> StateManager::provider_kind() const {
  std::shared_lock lock(state_mu_);
  return provider_kind_;
}

void StateManager::set_welcome(ui::WelcomeState welcome) {
  std::unique_lock lock(state_mu_);
  state_.welcome = std::move(welcome);
  revision_.fetch_add(1);
}

void StateManager::update_welcome_cwd(const std::filesystem::path& cwd) {
  std::unique_lock lock(state_mu_);
  if (!state_.welcome || state_.welcome->cwd == cwd) return;
  state_.welcome->cwd = cwd;
  publish_locked(state_);
}

void StateManager::update_welcome_for_model(std::string provider_name, std::string model, std::uint64_t max_tokens,
                                            bool cost_tracking) {
  std::unique_lock lock(state_mu_);
  if (!state_.welcome) return;
  ui::WelcomeState& w = *state_.welcome;
  if (w.provider_name == provider_name && w.model == model && w.max_tokens == max_tokens &&
      w.cost_tracking_enabled == cost_tracking) {
    return;
  }
  w.provider_name = std::move(provider_name);
  w.model = std::move(model);
  w.max_tokens = max_tokens;
  w.cost_tracking_enabled = cost_tracking;
  publish_locked(state_);
}

void StateManager::set_selection(config::Selection selection) {
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      conversation_->profile = selection.profile;
      conversation_->agent = selection.agent;
      conversation_->subagent_models = selection.subagent_models;
    }
  }
  mutate([&](ui::AppState& s) { s.selection = std::move(selection); });
}

void StateManager::init_context_manager(ContextManager context) {
  {
    std::unique_lock lock(state_mu_);
    state_.context.window_size = context.window_size;
    state_.context.compaction_threshold = context.settings.threshold;
    state_.context.compaction_enabled = context.settings.enabled;
  }
  {
    std::lock_guard lock(facts_mu_);
    context_manager_ = std::move(context);
  }
  std::shared_lock lock(state_mu_);
  publish_locked(state_);
}

std::optional<ContextManager> StateManager::context_manager() const {
  std::lock_guard lock(facts_mu_);
  return context_manager_;
}

void StateManager::set_vector(std::shared_ptr<vector::VectorStore> store) {
  std::lock_guard lock(facts_mu_);
  vector_store_ = std::move(store);
}

std::shared_ptr<vector::VectorStore> StateManager::vector_store() const {
  std::lock_guard lock(facts_mu_);
  return vector_store_;
}

void StateManager::set_session_cwd(std::filesystem::path cwd) {
  std::lock_guard lock(facts_mu_);
  session_cwd_ = std::move(cwd);
}

std::filesystem::path StateManager::session_cwd() const {
  std::lock_guard lock(facts_mu_);
  return session_cwd_;
}

void StateManager::set_wire_reasoning(bool on) { wire_reasoning_.store(on); }

ui::LocalTime StateManager::local_now() const { return ui::LocalTime::of(utc_now()); }

util::Timestamp StateManager::utc_now() const { return util::Timestamp::from_time_point(clock_.system_now()); }

// ---- Saving -----------------------------------------------------------------

std::expected<void, util::Error> StateManager::persist_current() {
  // The file's bytes are written straight from one view of the chat, in
  // the order of the syncs, under the state's read lock only; the file is
  // written after every lock is released, so a slow disk holds up neither
  // publication nor the current record. The messages of rows the newest
  // saved file was written from, unchanged since, are taken from that file.
  std::optional<storage::Conversation> to_save;
  ChatText text;
  std::uint64_t sync = 0;
  std::uint64_t generation = 0;
  {
    std::shared_lock state_lock(state_mu_);
    {
      std::lock_guard conversation_lock(conversation_mu_);
      if (!conversation_) return {};
      storage::Conversation& record = *conversation_;
      record.metadata.message_count = stored_count(state_.chat.messages);
      {
        std::lock_guard stats_lock(stats_->mu);
        const SessionStats& stats = stats_->stats;
        record.metadata.total_input_tokens = stats.total_input_tokens;
        record.metadata.total_output_tokens = stats.total_output_tokens;
        record.metadata.total_api_calls = stats.total_api_calls;
        record.metadata.total_cost = stats.total_cost;
        record.metadata.last_orchestrator_input_tokens = stats.last_orchestrator_input_tokens;
        record.metadata.lanes = lane_metadata(stats.lanes_sorted());
      }
      {
        std::lock_guard todo_lock(todo_mu_);
        record.todos = todo_list_;
      }
      record.updated_at = utc_now();
      sync = ++sync_count_;
      if (!storage_) return {};
      to_save.emplace(record);  // cheap: the record holds no messages
    }
    // The chat cannot change places with another conversation's while the
    // read lock is held, so the copy and the rows belong together.
    generation = chat_generation_;
    std::shared_ptr<const LastSave> last;
    {
      std::lock_guard layout_lock(layout_mu_);
      last = last_save_;
    }
    const bool same_chat = last && last->id == to_save->id && last->generation == generation;
    // A save of every row goes straight into the new file as it is built.
    std::shared_ptr<storage::StagedText> staged;
    if (!same_chat) staged = TRY(storage_->stage(to_save->id));
    text = conversation_text(*to_save, state_.chat.messages, same_chat ? &last->layout : nullptr, std::move(staged));
  }
  std::lock_guard save_lock(save_mu_);
  std::uint64_t& newest = saved_sync_[to_save->id];
  if (newest >= sync) return {};
  auto file = storage_->save_text(*to_save, text.text);
  if (!file) {
    // The next save writes every row again rather than lean on that file.
    std::lock_guard layout_lock(layout_mu_);
    last_save_.reset();
    return std::unexpected(std::move(file).error());
  }
  newest = sync;
  std::shared_ptr<const LastSave> saved;
  if (*file) {
    text.layout.file = std::move(*file);
    saved = std::make_shared<const LastSave>(LastSave{to_save->id, generation, std::move(text.layout)});
  }
  std::lock_guard layout_lock(layout_mu_);
  last_save_ = std::move(saved);
  return {};
}

void StateManager::persist_or_log(std::string_view what) {
  if (auto saved = persist_current(); !saved) log::error(kLogTarget, "{}: {}", what, saved.error().full());
}

}  // namespace corvane::state
