// StdioUi: the frontend of `--stdio`. Every input line is one inbound
// message and every output line one outbound message of the frontend
// protocol, as compact JSON. It sends `ready` and the model list, then
// every state snapshot of its one session, answers listings itself and
// hands the rest to the session as UiActions.
//
// Three workers share one outbound channel: the forwarding loop (the
// awaiting task) puts snapshots in its latest-state slot, the reader (a
// thread of its own, as input reads block) queues replies, and the writer
// task is the only one that writes to the output (a write that would wait
// on the client waits on a thread of its own, so the session never does).
// Ends when the session publishes its exit, when its state feed ends, once
// writing the output failed or its reader is gone, and on SIGINT, SIGTERM
// or SIGHUP; the end of input alone does not end it. At the end the last
// lines are written while the output takes them, and given up once it has
// taken nothing for two seconds.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "protocol/model_info.h"
#include "runtime/awaitable.h"
#include "runtime/mpsc.h"
#include "ui/ui_action.h"
#include "util/error.h"

namespace corvane::state {
class StateManager;
}

namespace corvane::stdio {

struct StdioUi {
  std::vector<protocol::ModelInfo> models;  // build_models_snapshot of the configuration
  std::string active;                       // the session's model alias at start
  std::shared_ptr<state::StateManager> state;
  runtime::UnboundedSender<ui::UiAction> actions;
};

// The descriptors it reads and writes (not owned).
struct StdioStreams {
  int in = 0;
  int out = 1;
};

// Runs the frontend until it ends; a failed write of the output ends it
// normally (the failure is logged). Await from a task of the runtime.
[[nodiscard]] runtime::Awaitable<std::expected<void, util::Error>> run(StdioUi ui, StdioStreams streams = {});

}  // namespace corvane::stdio
