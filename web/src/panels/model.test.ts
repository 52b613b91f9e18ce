import { expect, test } from "vitest";
import { panelModel, panelTabs, shellFlags } from "./model";
import { readSnapshot } from "../connection/snapshot";

const state = readSnapshot({
  chat: {
    messages: [
      { role: "user", content: "go" },
      { role: "toolcall", content: "", tool_name: "todo", tool_args: JSON.stringify({ action: "add", tasks: ["a", "b"] }) },
      { role: "toolcall", content: "", tool_name: "todo", tool_args: JSON.stringify({ action: "update", task_id: 1, status: "completed" }) },
      { role: "toolcall", content: "", tool_name: "file_create", tool_args: JSON.stringify({ path: "x.ts" }) },
      { role: "agent", content: "sub", source: { kind: "sub_agent", role: "coder" } },
      "not a row",
    ],
  },
  bg: { recent_summaries: [{ id: 1, command: "sleep 9", status: "running" }, { id: 2, command: "ls", status: "exited", exit_code: 1 }] },
  bash_panel: { kind: "running", command: "make", pid: 3, tail: [] },
});

test.each<[string, { phone: boolean; visible?: string[]; edition?: string; showDirectory?: boolean }, string[]]>([
  ["desktop: all but the directory, in order; todo counts all items; bash 1 while running", { phone: false },
    ["session:0", "todo:2", "files:1", "tasks:1", "bash:1", "agents:1"]],
  ["phone: the directory first when a folder is shown; todo counts open items; no bash badge", { phone: true, showDirectory: true },
    ["directory:0", "session:0", "todo:1", "files:1", "tasks:1", "bash:0", "agents:1"]],
  ["visible_tabs keeps only what it names", { phone: false, visible: ["todo", "bash", "settings"] }, ["todo:2", "bash:1"]],
  ["the local edition has no bash panel", { phone: false, edition: "local" }, ["session:0", "todo:2", "files:1", "tasks:1", "agents:1"]],
])("%s", (_name, o, want) => {
  const m = panelModel(state, "global");
  const tabs = panelTabs(m, {
    phone: o.phone,
    visible: (id) => !o.visible || o.visible.includes(id),
    edition: o.edition ?? "full",
    showDirectory: o.showDirectory ?? false,
  });
  expect(tabs.map((t) => `${t.id}:${t.badge}`)).toEqual(want);
});

test("scoped to the orchestrator the files and rows follow; rows per lane count every row", () => {
  const m = panelModel(state, "orchestrator");
  // The malformed entry is read as an empty system row, so the count stays the server's.
  expect(m.scopedRows.length).toBe(5);
  expect(m.scopeLabel).toBe("Orchestrator");
  expect(Object.fromEntries(m.rowsPerLane)).toEqual({ orchestrator: 5, coder: 1 });
  expect(panelModel(state, "coder").files).toEqual([]);
  const cancelled = structuredClone(state);
  cancelled.chat.messages.push({ role: "toolcall", content: "", tool_name: "todo", tool_args: JSON.stringify({ action: "update", task_id: 2, status: "cancelled" }) });
  expect(panelModel(cancelled, "global").todoCount).toEqual({ done: 2, completed: 1, open: 0, total: 2 });
});

test("an empty or missing snapshot gives empty panels", () => {
  const m = panelModel(null, "global");
  expect([m.rows.length, m.files.length, m.tree.length, m.background.length, m.bash.kind, m.subAgent]).toEqual([0, 0, 0, 0, "idle", null]);
});

test.each<[string, unknown, string, { cwd: string | null; settings: boolean }]>([
  ["everything shown", { welcome: { cwd: "/w" } }, "full", { cwd: "/w", settings: true }],
  ["visible_tabs without settings or directory", { welcome: { cwd: "/w" }, visible_tabs: ["todo"] }, "full", { cwd: null, settings: false }],
  ["settings unavailable", { welcome: { cwd: "/w" }, settings_available: false }, "full", { cwd: "/w", settings: false }],
  ["local edition, local profile", { welcome: { cwd: "/w" }, selection: { profile: "p" }, catalog: [{ name: "p", origin: "global" }] }, "local",
    { cwd: null, settings: true }],
  ["local edition, remote profile", { welcome: { cwd: "/w" }, selection: { profile: "r" }, catalog: [{ name: "r", origin: "remote" }] }, "local",
    { cwd: "/w", settings: true }],
  ["no folder known", { welcome: { cwd: "" } }, "full", { cwd: null, settings: true }],
  ["no snapshot", null, "full", { cwd: null, settings: true }],
])("shell flags: %s", (_name, state, edition, want) => {
  const f = shellFlags(state === null ? null : readSnapshot(state), edition);
  expect({ cwd: f.shownCwd, settings: f.settingsEnabled }).toEqual(want);
});
