// A frontend's command to its session: the one vocabulary of what a user
// can ask. Every frontend (web socket, stdio, terminal, a remote device)
// makes these at its own edge, a submitted text included (classify_submission),
// so "/stop" typed and a stop button arrive as the same Stop. They travel
// on the session's one unbounded channel; the session's event loop
// (agent/) reads them. The session ends when every sender of that channel
// is gone. Plain values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/uuid.h"

namespace corvane::ui {

// A selection typed as a command: "/profile" or "/agent", alone (a
// listing) or with a name.
struct SelectSubmission {
  struct ListProfiles {
    [[nodiscard]] bool operator==(const ListProfiles&) const = default;
  };
  struct Profile {
    std::string name;
    [[nodiscard]] bool operator==(const Profile&) const = default;
  };
  struct ListAgents {
    [[nodiscard]] bool operator==(const ListAgents&) const = default;
  };
  struct Agent {
    std::string name;
    [[nodiscard]] bool operator==(const Agent&) const = default;
  };
  std::variant<ListProfiles, Profile, ListAgents, Agent> value;
  [[nodiscard]] bool operator==(const SelectSubmission&) const = default;
};

// A selection as a frontend's picker sends it: a profile and agent, with
// sub-agent model choices (sub-agent name to model alias) and optionally a
// model.
struct SelectForm {
  std::string profile;
  std::string agent;
  std::optional<std::string> model;
  std::map<std::string, std::string> subagent_models;
  [[nodiscard]] bool operator==(const SelectForm&) const = default;
};

struct SelectRequest {
  std::variant<SelectForm, SelectSubmission> value;
  [[nodiscard]] bool operator==(const SelectRequest&) const = default;
};

struct UiAction {
  // A message for the model and the uploads sent with it, in order. The
  // "[img:…]" tokens of its text are the session's to stage.
  struct SendMessage {
    std::string text;
    std::vector<util::Uuid> attachment_ids;
    [[nodiscard]] bool operator==(const SendMessage&) const = default;
  };
  // Any other slash command ("/help", "/load 2", "/exit"): the whole text
  // as typed, run in its turn after what was sent before it.
  struct Command {
    std::string line;
    [[nodiscard]] bool operator==(const Command&) const = default;
  };
  struct Stop {
    [[nodiscard]] bool operator==(const Stop&) const = default;
  };
  // Pause or resume the sub-agent run shown. Typed as "/pause" or
  // "/resume" it is answered when no sub-agent runs; a frontend's control
  // is offered only while one runs, and says nothing.
  struct Pause {
    bool typed = false;
    [[nodiscard]] bool operator==(const Pause&) const = default;
  };
  struct Resume {
    bool typed = false;
    [[nodiscard]] bool operator==(const Resume&) const = default;
  };
  struct SwitchModel {
    std::string alias;
    [[nodiscard]] bool operator==(const SwitchModel&) const = default;
  };
  struct SwitchCwd {
    std::string path;
    [[nodiscard]] bool operator==(const SwitchCwd&) const = default;
  };
  struct Select {
    SelectRequest request;
    [[nodiscard]] bool operator==(const Select&) const = default;
  };
  // A submission refused where it was classified; the session shows the
  // text as a system row in its turn, after what was sent before it.
  struct Refused {
    std::string text;
    [[nodiscard]] bool operator==(const Refused&) const = default;
  };

  std::variant<SendMessage, Command, Stop, Pause, Resume, SwitchModel, SwitchCwd, Select, Refused> value;
  [[nodiscard]] bool operator==(const UiAction&) const = default;
};

// What a submitted text and the uploads sent with it ask for, in this
// order: exactly "/stop", "/pause" or "/resume" once trimmed; a selection;
// "/model" with an alias; any other text starting with "/" (a command);
// else a message. Uploads go with a message only: with anything else the
// submission is refused. Pure.
[[nodiscard]] UiAction classify_submission(std::string_view text, std::vector<util::Uuid> attachment_ids = {});

// "/profile" or "/agent", alone (a listing) or followed by white space and
// a name; none for any other text. Takes the trimmed text.
[[nodiscard]] std::optional<SelectSubmission> classify_select(std::string_view trimmed);

}  // namespace corvane::ui
