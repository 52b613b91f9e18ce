import { describe, expect, test } from "vitest";
import { focusView } from "./focus";
import type { ChatRow } from "./rows";
import { stepLabel, stepText } from "./rows";

// Rows named by their content so a result reads as a list of names.
const r = (role: string, content: string, source?: ChatRow["source"]): ChatRow => ({ role, content, ...(source ? { source } : {}) });
const sub = (role: string) => ({ kind: "sub_agent", role });
const bg = { kind: "background", proc_ids: [3] };
const names = (rows: ChatRow[]) => rows.map((row) => row.content);

describe("focus mode", () => {
  const finished: ChatRow[] = [
    r("system", "welcome"),
    r("user", "q1"),
    r("toolcall", "t1"),
    r("toolresult", "t2"),
    r("toolcall", "t3"),
    r("system", "  ❌ tool failed"),
    r("toolresult", "t4"),
    r("toolcall", "t5"),
    r("agent", "sub reply", sub("coder")),
    r("agent", "final"),
    r("agent", "   "),
  ];

  test.each<[string, ChatRow[], boolean, string[], string | null]>([
    ["a finished turn: user row, final reply, alerts; rows before the first user row stay", finished, false,
      ["welcome", "q1", "  ❌ tool failed", "final"], null],
    ["closing system rows of a turn are shown", [r("user", "q"), r("agent", "a"), r("system", "saved"), r("system", "⚠ low budget")], false,
      ["q", "a", "saved", "⚠ low budget"], null],
    ["a system row before the last reply is hidden", [r("user", "q"), r("system", "note"), r("agent", "a")], false, ["q", "a"], null],
    ["the working turn shows its user row; its newest hidden step is the activity",
      [r("user", "q1"), r("agent", "a1"), r("user", "q2"), r("toolcall", "step"), r("agent", "partial", sub("coder"))], true,
      ["q1", "a1", "q2"], "partial"],
    ["a working turn with nothing yet has no activity", [r("user", "q")], true, ["q"], null],
    ["a background turn while working shows nothing", [r("user", "q"), r("agent", "a"), r("user", "bg out", bg), r("agent", "x")], true,
      ["q", "a"], "x"],
    ["a finished background turn: closing system rows and a non-background reply",
      [r("user", "bg out", bg), r("toolcall", "t"), r("agent", "noted"), r("system", "done")], false, ["noted", "done"], null],
    ["a finished background turn whose reply is itself background shows only its closing system rows",
      [r("user", "bg out", bg), r("agent", "echo", bg), r("system", "end")], false, ["end"], null],
  ])("%s", (_name, rows, working, want, activity) => {
    const view = focusView(rows, working);
    expect(names(view.rows)).toEqual(want);
    expect(view.activity?.content ?? null).toBe(activity);
  });
});

test.each<[ChatRow, string]>([
  [{ role: "toolcall", content: "", tool_name: "bash" }, "🔧 bash"],
  [{ role: "agent", content: "\n  \nfirst line\nsecond" }, "✦ first line"],
  [{ role: "toolresult", content: "ok", source: { kind: "sub_agent", role: "coder" } }, "↳ 🧩 coder · ok"],
  [{ role: "summary", content: "" }, "≡ summary"],
  [{ role: "toolcall", content: "🔧 bash(command=ls)", tool_name: "bash" }, "🔧 bash(command=ls)"],
])("step label %#", (row, want) => {
  expect(stepText(stepLabel(row))).toBe(want);
});
