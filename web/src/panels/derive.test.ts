import { describe, expect, test } from "vitest";
import {
  compactNumber,
  filesTouched,
  flattenTree,
  minutesSeconds,
  rebuildTodos,
  rolesThatRan,
  rowsInScope,
  scopeLabel,
  subAgentRuns,
  todoTree,
} from "./derive";
import type { ChatRow } from "./rows";
import { contextColour, figures, readBashPanel, readContext, readStats } from "./snapshot";
import { readSnapshot } from "../connection/snapshot";

// Row builders: a tool call with its arguments, optionally from a sub-agent.
const call = (tool: string, args: unknown, role?: string): ChatRow => ({
  role: "toolcall",
  content: "",
  tool_name: tool,
  tool_args: typeof args === "string" ? args : JSON.stringify(args),
  ...(role ? { source: { kind: "sub_agent", role } } : {}),
});
const say = (role: string, content: string, agent?: string): ChatRow => ({
  role,
  content,
  ...(agent ? { source: { kind: "sub_agent", role: agent } } : {}),
});
const todo = (args: unknown, role?: string) => call("todo", args, role);

describe("files touched", () => {
  test.each<[string, ChatRow[], unknown]>([
    ["created then edited twice", [
      call("file_create", { path: "a.ts" }),
      call("file_str_replace", { path: "a.ts" }),
      call("file_insert", { path: "a.ts" }),
    ], [{ path: "a.ts", edits: 3, kind: "created" }]],
    ["read then edited", [call("file_read", { path: "b" }), call("file_insert", { path: "b" })],
      [{ path: "b", edits: 1, kind: "modified" }]],
    ["only read", [call("file_read", { path: "c" }), call("file_read", { path: "c" })], [{ path: "c", edits: 0, kind: "read" }]],
    ["edited then created still counts as created", [call("file_str_replace", { path: "d" }), call("file_create", { path: "d" })],
      [{ path: "d", edits: 2, kind: "created" }]],
    ["order of first appearance", [call("file_read", { path: "z" }), call("file_create", { path: "y" }), call("file_read", { path: "z" })],
      [{ path: "z", edits: 0, kind: "read" }, { path: "y", edits: 1, kind: "created" }]],
    ["skipped: bad JSON, empty or non-text path, other tools, results", [
      call("file_create", "{not json"),
      call("file_create", { path: "" }),
      call("file_create", { path: 7 }),
      call("bash", { path: "x" }),
      { role: "toolresult", content: "", tool_name: "file_read", tool_args: '{"path":"r"}' },
    ], []],
  ])("%s", (_name, rows, want) => {
    expect(filesTouched(rows)).toEqual(want);
  });
});

describe("todos rebuilt from todo calls", () => {
  const texts = (rows: ChatRow[]) => rebuildTodos(rows).map((t) => `${t.id}:${t.text}:${t.status}`);
  test.each<[string, ChatRow[], string[]]>([
    ["add numbers from 1", [todo({ action: "add", tasks: ["a", "b"] })], ["1:a:pending", "2:b:pending"]],
    ["a case-only repeat adds nothing, also within one call", [
      todo({ action: "add", tasks: ["Write parser", "x", "X"] }),
      todo({ action: "add", tasks: ["WRITE PARSER", "y"] }),
    ], ["1:Write parser:pending", "2:x:pending", "3:y:pending"]],
    ["update takes the four statuses and ignores others", [
      todo({ action: "add", tasks: ["a", "b", "c"] }),
      todo({ action: "update", task_id: 1, status: "completed" }),
      todo({ action: "update", task_id: 2, status: "in_progress" }),
      todo({ action: "update", task_id: 3, status: "done" }),
      todo({ action: "update", task_id: 3 }),
    ], ["1:a:completed", "2:b:in_progress", "3:c:pending"]],
    ["remove and a later add keep counting", [
      todo({ action: "add", tasks: ["a", "b"] }),
      todo({ action: "remove", task_id: 1 }),
      todo({ action: "add", tasks: ["c"] }),
    ], ["2:b:pending", "3:c:pending"]],
    ["clear with only finished items restarts the ids", [
      todo({ action: "add", tasks: ["a", "b"] }),
      todo({ action: "update", task_id: 1, status: "completed" }),
      todo({ action: "update", task_id: 2, status: "cancelled" }),
      todo({ action: "clear" }),
      todo({ action: "add", tasks: ["c"] }),
    ], ["1:c:pending"]],
    ["clear keeps open items and their counter", [
      todo({ action: "add", tasks: ["a", "b"] }),
      todo({ action: "update", task_id: 1, status: "completed" }),
      todo({ action: "clear" }),
      todo({ action: "add", tasks: ["c"] }),
    ], ["2:b:pending", "3:c:pending"]],
    ["malformed calls are skipped", [
      todo("{oops"),
      todo({ action: "add", tasks: "a" }),
      todo({ action: "add", tasks: ["a", 5] }),
      todo({ action: "update", task_id: "1", status: "completed" }),
      todo({ action: "explode" }),
      call("bash", { action: "add", tasks: ["no"] }),
    ], ["1:a:pending"]],
  ])("%s", (_name, rows, want) => {
    expect(texts(rows)).toEqual(want);
  });
});

describe("sub-agent runs", () => {
  const rows: ChatRow[] = [
    say("user", "go"),
    say("agent", "r1", "reviewer"),
    say("toolcall", "", "reviewer"),
    say("agent", "back"),
    say("agent", "t1", "tester"),
    say("agent", "r2", "reviewer"),
    say("agent", "t2", "tester"),
    say("agent", "t2 again", "tester"),
  ];
  test("each unbroken stretch of one role is a run, numbered per role", () => {
    expect(subAgentRuns(rows).map((r) => [r.role, r.number, r.rows])).toEqual([
      ["reviewer", 1, 2],
      ["tester", 1, 1],
      ["reviewer", 2, 1],
      ["tester", 2, 2],
    ]);
    expect(rolesThatRan(subAgentRuns(rows)).map((e) => [e.role, e.rows, e.runs.length])).toEqual([
      ["reviewer", 3, 2],
      ["tester", 3, 2],
    ]);
  });
  test.each<[string, string[], string]>([
    ["global", ["go", "r1", "", "back", "t1", "r2", "t2", "t2 again"], "Global"],
    ["orchestrator", ["go", "back"], "Orchestrator"],
    ["reviewer", ["r1", "", "r2"], "reviewer"],
    ["tester#2", ["t2", "t2 again"], "tester · call 2"],
    ["tester#3", [], "tester · call 3"],
  ])("scope %s", (scope, want, label) => {
    const runs = subAgentRuns(rows);
    expect(rowsInScope(rows, scope, runs).map((r) => r.content)).toEqual(want);
    expect(scopeLabel(scope, runs)).toBe(label);
  });
  test("a role with one run is labelled by its name alone", () => {
    const one = [say("agent", "x", "solo")];
    expect(scopeLabel("solo#1", subAgentRuns(one))).toBe("solo");
  });
});

describe("todo tree", () => {
  const line = (n: { label: string | null; text: string; children: unknown[] }, depth: number) =>
    `${"  ".repeat(depth)}${n.label ?? "-"}: ${n.text}`;
  const render = (nodes: ReturnType<typeof todoTree>, depth = 0): string[] =>
    nodes.flatMap((n) => [line(n, depth), ...render(n.children, depth + 1)]);

  test("without sub-agents or delegations the plain list", () => {
    expect(render(todoTree([todo({ action: "add", tasks: ["a"] })]))).toEqual(["-: a"]);
  });

  test("delegated runs nest under their parent task; a role with two runs names each call", () => {
    const rows: ChatRow[] = [
      todo({ action: "add", tasks: ["design", "build"] }),
      call("delegate", { role: "coder", parent_task_id: 2 }),
      todo({ action: "add", tasks: ["write code"] }, "coder"),
      say("agent", "done"),
      call("delegate", { role: "coder", parent_task_id: 1 }),
      todo({ action: "add", tasks: ["sketch"] }, "coder"),
      say("agent", "ok"),
      call("delegate", { role: "critic", parent_task_id: 99 }),
      todo({ action: "add", tasks: ["review"] }, "critic"),
    ];
    expect(render(todoTree(rows))).toEqual([
      "Orchestrator: design",
      "  coder · call 2: sketch",
      "Orchestrator: build",
      "  coder · call 1: write code",
      "critic: review",
    ]);
    // Scoped to one run: its own items, unlabelled and flat.
    expect(render(todoTree(rows, "coder#2"))).toEqual(["-: sketch"]);
    expect(flattenTree(todoTree(rows)).map((n) => n.text)).toEqual(["design", "sketch", "build", "write code", "review"]);
  });

  test("a delegation without a numeric parent leaves the run at the top", () => {
    const rows: ChatRow[] = [
      todo({ action: "add", tasks: ["plan"] }),
      call("delegate", { role: "coder", parent_task_id: "1" }),
      todo({ action: "add", tasks: ["code"] }, "coder"),
    ];
    expect(render(todoTree(rows))).toEqual(["Orchestrator: plan", "coder: code"]);
  });
});

test.each<[number, string]>([
  [0, "0"],
  [999, "999"],
  [1000, "1.0k"],
  [1234, "1.2k"],
  [999_999, "1000.0k"],
  [1_000_000, "1.0M"],
  [2_500_000, "2.5M"],
])("compact number %d is %s", (n, want) => {
  expect(compactNumber(n)).toBe(want);
});

test.each<[number, string]>([
  [0, "00:00"],
  [65, "01:05"],
  [3599, "59:59"],
])("duration %d s reads %s", (secs, want) => {
  expect(minutesSeconds(secs)).toBe(want);
});

describe("snapshot keys", () => {
  const state = {
    stats: {
      lanes: [
        { lane: "orchestrator", input_tokens: 100, output_tokens: 10, api_calls: 2, model: "m", cost: 0.5 },
        { lane: "coder", input_tokens: 40, output_tokens: 4, api_calls: 1, cost: 0.1 },
      ],
      total_input_tokens: 1,
      total_output_tokens: 1,
      total_api_calls: 3,
      total_cost: 0.6,
    },
  };
  test.each<[string, unknown, string, unknown]>([
    ["whole session sums the lanes, calls and cost from the totals", state, "global", { input: 140, output: 14, calls: 3, cost: 0.6 }],
    ["a role's lane", state, "coder#1", { input: 40, output: 4, calls: 1, cost: 0.1 }],
    ["the orchestrator's lane", state, "orchestrator", { input: 100, output: 10, calls: 2, cost: 0.5 }],
    ["a role without a lane", state, "critic", { input: 0, output: 0, calls: 0, cost: 0 }],
    ["no lanes: the totals", { stats: { lanes: [], total_input_tokens: 7, total_output_tokens: 8, total_api_calls: 1, total_cost: 2 } },
      "global", { input: 7, output: 8, calls: 1, cost: 2 }],
    ["no stats at all", { stats: null }, "global", { input: 0, output: 0, calls: 0, cost: 0 }],
  ])("figures: %s", (_name, s, scope, want) => {
    expect(figures(readStats(readSnapshot(s)), scope)).toEqual(want);
  });

  test.each<[number, number, number, string]>([
    [96, 100, 0.99, "red"],
    [95, 100, 0.5, "red"],
    [80, 100, 0.8, "amber"],
    [79, 100, 0.8, "green"],
    [5, 0, 0.8, "green"],
  ])("context %d of %d with threshold %d is %s", (used, window, threshold, want) => {
    const c = readContext(readSnapshot({ context: { current_usage: used, window_size: window, compaction_threshold: threshold } }));
    expect(contextColour(c)).toBe(want);
  });

  test.each<[unknown, unknown]>([
    [{ kind: "running", command: "make", pid: 42, tail: ["a", "b"] }, { kind: "running", command: "make", pid: 42, output: "a\nb", startedAt: null }],
    [{ kind: "running", command: "x", pid: 1, started_at: "2026-01-02T03:04:05Z", tail: ["", 7, "b"] },
      { kind: "running", command: "x", pid: 1, output: "\nb", startedAt: Date.UTC(2026, 0, 2, 3, 4, 5) }],
    [{ kind: "finished", command: "ls", duration_secs: 3, exit_code: 2, tail: [] },
      { kind: "finished", command: "ls", durationSecs: 3, exitCode: 2, output: "" }],
    [{ kind: "idle" }, { kind: "idle" }],
    [{ kind: "exploded" }, { kind: "idle" }],
    [null, { kind: "idle" }],
  ])("bash panel %j", (panel, want) => {
    expect(readBashPanel(readSnapshot({ bash_panel: panel }))).toEqual(want);
  });
});
