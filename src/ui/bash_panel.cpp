#include "ui/bash_panel.h"

#include <array>

namespace corvane::ui {
namespace {

constexpr std::array<std::string_view, 3> kKinds{"idle", "running", "finished"};
constexpr std::array<std::string_view, 3> kVisibilities{"Auto", "OpenedByUser", "ClosedByUser"};

struct Writer {
  nlohmann::ordered_json& out;

  void operator()(const BashPanelState::Idle&) const { out["kind"] = "idle"; }
  void operator()(const BashPanelState::Running& r) const {
    out["kind"] = "running";
    out["command"] = r.command;
    out["pid"] = r.pid;
    out["started_at"] = r.started_at.to_string();
    out["tail"] = r.tail;
  }
  void operator()(const BashPanelState::Finished& f) const {
    out["kind"] = "finished";
    out["command"] = f.command;
    out["exit_code"] = f.exit_code;
    out["duration_secs"] = f.duration_secs;
    out["tail"] = f.tail;
  }
};

}  // namespace

std::string_view to_string(BashPanelVisibility visibility) {
  return kVisibilities[static_cast<std::size_t>(visibility)];
}

nlohmann::ordered_json to_json(const BashPanelState& panel) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::visit(Writer{out}, panel.value);
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {
namespace {

using ui::BashPanelState;

// The tag may also be the variant's number; turn it into its name so the
// tagged reader sees one form.
void name_numeric_tag(Value& value) {
  Value* tag = nullptr;
  if (auto* object = std::get_if<Value::Object>(&value.data)) {
    for (auto& [key, member] : *object) {
      if (key == "kind") tag = &member;
    }
  } else if (auto* array = std::get_if<Value::Array>(&value.data); array && !array->empty()) {
    tag = &array->front();
  }
  if (tag == nullptr) return;
  if (const auto* n = std::get_if<std::uint64_t>(&tag->data); n && *n < ui::kKinds.size()) {
    tag->data = std::string(ui::kKinds[*n]);
  }
}

Result<BashPanelState> read_fields(std::size_t variant, Reader& fields) {
  switch (variant) {
    case 0:
      return BashPanelState{};  // other keys are ignored
    case 1: {
      BashPanelState::Running r;
      StructReader s("struct variant BashPanelState::Running");
      s.required("command", r.command).required("pid", r.pid).required("started_at", r.started_at).required(
          "tail", r.tail);
      TRY(s.read(fields));
      return BashPanelState{std::move(r)};
    }
    default: {
      BashPanelState::Finished f;
      StructReader s("struct variant BashPanelState::Finished");
      s.required("command", f.command)
          .required("exit_code", f.exit_code)
          .required("duration_secs", f.duration_secs)
          .required("tail", f.tail);
      TRY(s.read(fields));
      return BashPanelState{std::move(f)};
    }
  }
}

}  // namespace

Result<BashPanelState> Codec<BashPanelState>::read(Reader& reader) {
  Value value = TRY(reader.value());
  name_numeric_tag(value);
  ValueReader buffered(value);
  auto tagged = read_tagged(buffered, "kind", "internally tagged enum BashPanelState", ui::kKinds);
  if (!tagged) return std::unexpected(reader.locate(std::move(tagged).error()));
  ValueReader fields(tagged->content);
  auto panel = read_fields(tagged->variant, fields);
  if (!panel) return std::unexpected(reader.locate(std::move(panel).error()));
  return panel;
}

Result<ui::BashPanelVisibility> Codec<ui::BashPanelVisibility>::read(Reader& reader) {
  return static_cast<ui::BashPanelVisibility>(TRY(reader.unit_variant(ui::kVisibilities)));
}

}  // namespace corvane::util::json
