import { describe, expect, it } from "vitest";
import type { ConversationSummaryWire } from "../wire";
import {
  chosenMachine,
  deriveMachines,
  emptyText,
  groupRows,
  markMatches,
  newChatProfile,
  nextActivity,
  readLastChat,
  readMachineChoice,
  relativeTime,
  visibleRows,
  type CatalogEntry,
} from "./chatList";

// Local times, so the day boundaries are the reader's.
const NOW = new Date(2026, 11, 27, 15, 30);
const at = (daysBack: number, h: number, m = 0) => new Date(2026, 11, 27 - daysBack, h, m).toISOString();
const row = (id: string, updated_at: string, extra: Partial<ConversationSummaryWire> = {}): ConversationSummaryWire => ({
  id,
  name: id,
  updated_at,
  message_count: 2,
  model: "m",
  active: false,
  running: false,
  ...extra,
});
const ids = (rows: ConversationSummaryWire[]) => rows.map((r) => r.id);

const catalog: CatalogEntry[] = [
  { name: "work" },
  { name: "laptop-dev", machine: "https://laptop.lan:7823" },
  { name: "cloud-a", machine: "box-1" },
  { name: "cloud-b", machine: "box-1" },
];

describe("machines", () => {
  it("this device first, then each machine in catalog order, named and with its state", () => {
    const machines = deriveMachines(catalog, [{ id: "box-1", online: false }], [{ slug: "box-1", name: "Studio PC" }]);
    expect(machines).toEqual([
      { id: null, name: "This device", online: true, profiles: ["work"] },
      { id: "https://laptop.lan:7823", name: "laptop.lan", online: true, profiles: ["laptop-dev"] },
      { id: "box-1", name: "Studio PC", online: false, profiles: ["cloud-a", "cloud-b"] },
    ]);
    expect(deriveMachines([{ name: "x", machine: "plain" }], [], [])).toEqual([{ id: "plain", name: "plain", online: true, profiles: ["x"] }]);
  });

  it.each([
    ["nothing stored", null, 3, null],
    ["garbage", "{", 3, null],
    ["all", JSON.stringify({ v: 1, kind: "all" }), 3, null],
    ["a present machine", JSON.stringify({ v: 1, kind: "one", id: "box-1" }), 3, "box-1"],
    ["this device", JSON.stringify({ v: 1, kind: "one", id: null }), 3, "This device"],
    ["a machine that left", JSON.stringify({ v: 1, kind: "one", id: "gone" }), 3, null],
    ["fewer than two machines", JSON.stringify({ v: 1, kind: "one", id: null }), 1, null],
  ])("machine choice from %s", (_, text, count, want) => {
    const machines = deriveMachines(catalog, [], []).slice(0, count);
    const m = chosenMachine(readMachineChoice(text), machines);
    expect(m === null ? null : (m.id ?? m.name)).toBe(want);
  });

  it("last chat needs version 1 and a conversation", () => {
    expect(readLastChat(JSON.stringify({ v: 1, convo: "c", profile: "p" }))).toEqual({ convo: "c", profile: "p" });
    expect(readLastChat(JSON.stringify({ v: 1, convo: "c", profile: 4 }))).toEqual({ convo: "c", profile: null });
    for (const bad of [null, "x", JSON.stringify({ convo: "c" }), JSON.stringify({ v: 1, convo: "" })]) expect(readLastChat(bad)).toBeNull();
  });

  it("a new chat goes to the chosen machine, a lone remote machine, else this device", () => {
    const machines = deriveMachines(catalog, [], []);
    expect(newChatProfile(machines, machines[2])).toBe("cloud-a");
    expect(newChatProfile(machines, null)).toBe("work");
    expect(newChatProfile(machines.slice(1, 2), null)).toBe("laptop-dev");
  });
});

describe("list", () => {
  const rows = [
    row("old", at(10, 9)),
    row("yday", at(1, 23, 59)),
    row("today-early", at(0, 0, 0)),
    row("today-late", at(0, 14)),
    row("live", at(5, 1), { active: true }),
    row("run", at(9, 1), { running: true, active: true }),
    row("bad-time", "soon"),
    row("tie-b", at(0, 12)),
    row("tie-a", at(0, 12)),
  ];

  it("groups by liveness and day, newest first, equal times by id", () => {
    expect(groupRows(rows, "", NOW).map((g) => [g.heading, ids(g.rows)])).toEqual([
      ["RUNNING NOW", ["run"]],
      ["LIVE", ["live"]],
      ["TODAY", ["today-late", "tie-a", "tie-b", "today-early"]],
      ["YESTERDAY", ["yday"]],
      ["EARLIER", ["old", "bad-time"]],
    ]);
  });

  it("a search is one group: running, then live, then the rest", () => {
    const named = [row("a", at(0, 9), { name: "Fix the Parser" }), row("b", at(3, 9), { name: "parser docs", running: true }), row("c", at(0, 10), { name: "other" })];
    const found = visibleRows(named, { machine: null, search: "  PARSER " }, catalog);
    expect(groupRows(found, "parser", NOW)).toEqual([{ heading: "2 MATCHES", rows: [named[1], named[0]] }]);
    expect(groupRows(found.slice(0, 1), "parser", NOW)[0].heading).toBe("1 MATCH");
    expect(groupRows([], "parser", NOW)).toEqual([]);
  });

  it("filters by machine, offline machine and profile (null matches null)", () => {
    const mixed = [row("l", at(0, 1), { profile: "work" }), row("n", at(0, 2), { profile: null }), row("c", at(0, 3), { profile: "cloud-b" })];
    const machines = deriveMachines(catalog, [], []);
    expect(ids(visibleRows(mixed, { machine: machines[0], search: "" }, catalog))).toEqual(["l", "n"]);
    expect(ids(visibleRows(mixed, { machine: machines[2], search: "" }, catalog))).toEqual(["c"]);
    expect(visibleRows(mixed, { machine: { ...machines[2], online: false }, search: "" }, catalog)).toEqual([]);
    expect(ids(visibleRows(mixed, { machine: null, profile: null, search: "" }, catalog))).toEqual(["n"]);
    expect(ids(visibleRows(mixed, { machine: null, profile: "work", search: "" }, catalog))).toEqual(["l"]);
  });

  it("marks every occurrence, but not when lower-casing changes the length", () => {
    expect(markMatches("Bug in bugfix", "bug")).toEqual([
      { text: "Bug", match: true },
      { text: " in ", match: false },
      { text: "bug", match: true },
      { text: "fix", match: false },
    ]);
    expect(markMatches("İstanbul bug", "bug")).toEqual([{ text: "İstanbul bug", match: false }]);
  });

  it.each([
    ["unreadable", "x", ""],
    ["seconds ago", new Date(NOW.getTime() - 30_000).toISOString(), "just now"],
    ["minutes", new Date(NOW.getTime() - 5 * 60_000).toISOString(), "5m ago"],
    ["hours the same day", at(0, 12, 40), "2h ago"],
    ["yesterday evening", at(1, 22), "Yesterday"],
    ["this year", at(26, 9), "1 Dec"],
    ["an earlier year", new Date(2025, 2, 9).toISOString(), "9 Mar 2025"],
  ])("relative time: %s", (_, when, want) => {
    expect(relativeTime(when, NOW)).toBe(want);
  });

  it.each([
    [{ loaded: false, search: "x", machine: null }, "Loading chats…"],
    [{ loaded: true, search: " fix ", machine: null }, "No chats match “fix”"],
    [{ loaded: true, search: "", machine: { id: "m", name: "Box", online: false, profiles: [] } }, "Box is offline"],
    [{ loaded: true, search: "", machine: { id: "m", name: "Box", online: true, profiles: [] } }, "No chats on Box yet"],
    [{ loaded: true, search: "", machine: null }, "No chats yet"],
  ])("empty text %#", (opts, want) => {
    expect(emptyText(opts)).toBe(want);
  });
});

describe("activity", () => {
  it("a finished run turns unread; a vanished running one stays running; the shown one is never unread", () => {
    let a = nextActivity({ running: new Set(), unread: new Set() }, [row("x", at(0, 1), { running: true }), row("y", at(0, 1), { running: true })], null);
    expect([...a.running].sort()).toEqual(["x", "y"]);
    a = nextActivity(a, [row("x", at(0, 1))], null);
    expect([...a.running]).toEqual(["y"]);
    expect([...a.unread]).toEqual(["x"]);
    a = nextActivity(a, [row("x", at(0, 1)), row("y", at(0, 1))], "y");
    expect([...a.unread]).toEqual(["x"]);
    expect(a.running.size).toBe(0);
  });
});

describe("empty search text", () => {
  it("keeps every row", () => {
    expect(ids(visibleRows([row("a", at(0, 1)), row("b", at(0, 2))], { machine: null, search: "   " }, catalog))).toEqual(["a", "b"]);
    expect(emptyText({ loaded: true, search: "   ", machine: null })).toBe("No chats yet");
  });
});
