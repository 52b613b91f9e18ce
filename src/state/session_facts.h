// The small facts of a session: the status line, the exit request, the
// pending-input count, the model shown, the welcome panel and the other
// fields of the UI state set whole, and the facts kept beside it (the
// context settings, the vector store, the session's folder, whether the
// model is sent reasoning).
//
// Threads: any thread. Facts shown live in the UI state (the session
// state's lock); facts_mu_ guards the others and is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/profiles/profile_info.h"
#include "state/context_manager.h"
#include "state/session_state.h"
#include "ui/app_state.h"

namespace corvane::vector {
class VectorStore;  // the active profile's vector database; only kept and handed out here
}

namespace corvane::state {

// Each setter publishes unless said otherwise.
class SessionFacts {
 public:
  explicit SessionFacts(SessionState& session);
  SessionFacts(const SessionFacts&) = delete;
  SessionFacts& operator=(const SessionFacts&) = delete;

  void set_status(std::optional<std::string> text);
  void set_command_running(bool running);
  void request_exit();
  [[nodiscard]] bool exit_requested() const;
  void increment_pending_input();  // saturating
  void decrement_pending_input();  // never below 0; publishes even at 0
  void set_pending_input_count(std::uint64_t count);
  // Not published: the flag rides with the next publication.
  void set_final_broadcast(bool is_final);
  void set_catalog(std::vector<config::ProfileInfo> catalog);
  void set_visible_tabs(std::vector<std::string> tabs);
  void set_profile_pinned(bool pinned);
  void set_supports_vision(bool supports);
  void set_model(std::string model);
  [[nodiscard]] std::string get_model() const;
  void set_provider_name(std::string name);
  [[nodiscard]] std::string get_provider_name() const;
  void set_model_alias(std::string alias);
  [[nodiscard]] std::string get_model_alias() const;
  // Not published: the revision grows by one, subscribers get the panel
  // with the next publication.
  void set_welcome(ui::WelcomeState welcome);
  // Change the welcome panel when there is one; publish only a change.
  void update_welcome_cwd(const std::filesystem::path& cwd);
  void update_welcome_for_model(std::string provider_name, std::string model, std::uint64_t max_tokens,
                                bool cost_tracking);
  // Installs the context settings and shows window size, threshold and
  // whether compaction is on.
  void init_context_manager(ContextManager context);
  [[nodiscard]] std::optional<ContextManager> context_manager() const;
  // Not published.
  void set_vector(std::shared_ptr<vector::VectorStore> store);
  [[nodiscard]] std::shared_ptr<vector::VectorStore> vector_store() const;
  void set_session_cwd(std::filesystem::path cwd);
  [[nodiscard]] std::filesystem::path session_cwd() const;
  void set_wire_reasoning(bool on) { wire_reasoning_.store(on); }
  [[nodiscard]] bool wire_reasoning() const { return wire_reasoning_.load(); }

 private:
  SessionState& session_;
  mutable std::mutex facts_mu_;
  std::filesystem::path session_cwd_;                  // guarded by facts_mu_
  std::optional<ContextManager> context_manager_;      // guarded by facts_mu_
  std::shared_ptr<vector::VectorStore> vector_store_;  // guarded by facts_mu_
  std::atomic<bool> wire_reasoning_{true};
};

}  // namespace corvane::state
