import { describe, expect, it } from "vitest";
import { readSnapshot } from "./snapshot";

describe("reading a snapshot", () => {
  it("keeps every key the server wrote, with its types", () => {
    const raw = {
      chat: { messages: [{ role: "agent", content: "hi", timestamp: "t1", tool_name: "x", tool_args: "{}", source: { kind: "sub_agent", role: "coder" }, thinking: [{ text: "hm" }], compacted: true }] },
      conversation: { id: "c1", name: "A chat" },
      history_epoch: 7,
      is_running: true,
      pending_input_count: 2,
      status_message: "Thinking…",
      sub_agent: { role: "coder", pausable: true, pause: "paused" },
      welcome: { provider_name: "p", max_tokens: 9, cwd: "/w", corvane_version: "1.0" },
      bash_panel: { kind: "finished", command: "ls", exit_code: 2, duration_secs: 3, tail: ["a"] },
      catalog: [{ name: "work", origin: "repo", machine: null, color: "red", agents: [{ name: "main", model: "m", subagents: [{ name: "s", model: "n", inherited: true }] }] }],
      selection: { profile: "work", agent: "main", subagent_models: { s: "n" } },
      settings_available: false,
      visible_tabs: ["todo"],
      upload_limits: { max_file_mb: 5, max_files: 2 },
    };
    const s = readSnapshot(raw);
    expect(s.chat.messages).toEqual(raw.chat.messages);
    expect(s.conversation).toEqual({ id: "c1", name: "A chat" });
    expect([s.history_epoch, s.is_running, s.pending_input_count, s.status_message]).toEqual([7, true, 2, "Thinking…"]);
    expect(s.sub_agent).toEqual({ role: "coder", pausable: true, pause: "paused" });
    expect(s.welcome).toMatchObject({ provider_name: "p", max_tokens: 9, model: null, searxng_enabled: false, cwd: "/w" });
    expect(s.bash_panel).toEqual(raw.bash_panel);
    expect(s.catalog).toEqual([{ ...raw.catalog[0], overrides_global: false }]);
    expect(s.selection).toEqual(raw.selection);
    expect([s.settings_available, s.visible_tabs, s.upload_limits]).toEqual([false, ["todo"], { max_file_mb: 5, max_files: 2 }]);
  });

  it.each<[string, unknown]>([
    ["not an object", "state"],
    ["null", null],
    ["every key of the wrong type", {
      chat: "x", conversation: 5, history_epoch: "1", is_running: "yes", pending_input_count: "2", status_message: 3, sub_agent: [],
      stats: { lanes: "x" }, context: [], welcome: "w", bg: { recent_summaries: {} }, bash_panel: { kind: "exploded" },
      todo: { items: 4 }, catalog: {}, selection: [], settings_available: "no", visible_tabs: "todo", upload_limits: { max_file_mb: "5" },
    }],
  ])("gives the empty values for %s", (_name, raw) => {
    const s = readSnapshot(raw);
    expect(s.chat.messages).toEqual([]);
    expect([s.conversation, s.history_epoch, s.status_message, s.sub_agent, s.welcome]).toEqual([null, null, null, null, null]);
    expect([s.is_running, s.pending_input_count, s.settings_available, s.visible_tabs]).toEqual([false, 0, true, null]);
    expect(s.stats.lanes).toEqual([]);
    expect(s.context).toEqual({ current_usage: 0, window_size: 0, compaction_threshold: 0 });
    expect([s.bg.recent_summaries, s.todo.items, s.catalog]).toEqual([[], [], []]);
    expect(s.bash_panel).toEqual({ kind: "idle" });
    expect(s.selection).toEqual({ profile: "", agent: "", subagent_models: {} });
    expect(s.upload_limits).toEqual({ max_file_mb: 50, max_files: 10 });
  });

  it("reads every chat entry, a malformed one as an empty system row, so the count stays the server's", () => {
    const s = readSnapshot({ chat: { messages: [{ role: "user", content: "a", timestamp: 5 }, "x", null, { content: 3, thinking: "t", attachments: [{ id: 1 }] }] } });
    expect(s.chat.messages).toEqual([
      { role: "user", content: "a" },
      { role: "system", content: "" },
      { role: "system", content: "" },
      { role: "system", content: "", attachments: [{ id: "", convo: "", name: "", mime: "", size: 0, kind: "" }] },
    ]);
  });

  it("drops catalog entries and lanes without a name", () => {
    const s = readSnapshot({ catalog: [{ origin: "repo" }, { name: "ok", agents: [{ model: "m" }, { name: "main" }] }], stats: { lanes: [{ cost: 1 }, { lane: "orchestrator" }] } });
    expect(s.catalog.map((p) => [p.name, p.agents.map((a) => a.name)])).toEqual([["ok", ["main"]]]);
    expect(s.stats.lanes.map((l) => l.lane)).toEqual(["orchestrator"]);
  });
});
