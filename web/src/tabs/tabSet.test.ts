import { describe, expect, it } from "vitest";
import type { ConversationSummaryWire } from "../wire";
import {
  activityFromList,
  activityOnSwitch,
  applyList,
  closeTab,
  cycle,
  followConvo,
  initialTabSet,
  jump,
  openConvo,
  readStoredTabs,
  stripOverflows,
  storedTabsText,
  tabKeyAction,
  tabViews,
  type KeyLike,
  type TabSet,
} from "./tabSet";

const set = (convos: (string | null)[], active = 0): TabSet =>
  initialTabSet(readStoredTabs(JSON.stringify({ v: 1, tabs: convos.map((convo) => ({ convo, title: convo ?? "" })), active })), {
    convo: null,
    profile: null,
  });
const convos = (s: TabSet) => s.tabs.map((t) => t.convo);
const row = (id: string, extra: Partial<ConversationSummaryWire> = {}): ConversationSummaryWire => ({
  id,
  name: `name ${id}`,
  updated_at: "2026-12-27T05:00:00Z",
  message_count: 1,
  model: "m",
  active: false,
  running: false,
  ...extra,
});

describe("stored tabs", () => {
  it.each([
    ["not JSON", "{"],
    ["not an object", "[1]"],
    ["another version", JSON.stringify({ v: 2, tabs: [{ convo: "a", title: "" }] })],
    ["no list", JSON.stringify({ v: 1, tabs: {} })],
    ["no usable entry", JSON.stringify({ v: 1, tabs: [null, { convo: 3, title: "" }, { convo: "a" }] })],
  ])("ignores %s", (_, text) => {
    expect(readStoredTabs(text)).toBeNull();
  });

  it("keeps the first 100, drops duplicates and bad entries, cuts titles", () => {
    const tabs = Array.from({ length: 150 }, (_, i) => ({ convo: `c${i}`, title: "x".repeat(250), profile: i === 0 ? "work" : 5 }));
    tabs.splice(1, 0, { convo: "c0", title: "dup", profile: 5 });
    const read = readStoredTabs(JSON.stringify({ v: 1, tabs, active: 7 }))!;
    expect(read.tabs).toHaveLength(99); // the duplicate took one of the hundred places
    expect(read.tabs[0]).toMatchObject({ convo: "c0", profile: "work" });
    expect(read.tabs[1]).toMatchObject({ convo: "c1", profile: null });
    expect(read.tabs[0].title).toHaveLength(200);
    expect(read.active).toBe(7);
    expect(new Set(read.tabs.map((t) => t.id)).size).toBe(99);
  });

  it.each([7, -1, 1.5, "1"])("an active of %j outside three tabs activates the first", (active) => {
    const read = readStoredTabs(JSON.stringify({ v: 1, tabs: [{ convo: null, title: "" }, { convo: "b", title: "" }, { convo: "c", title: "" }], active }))!;
    expect(read.active).toBe(0);
  });

  it("writes what it reads back", () => {
    const s = { ...set(["a", null, "c"]), active: 2 };
    const again = readStoredTabs(storedTabsText(s))!;
    expect(convos(again)).toEqual(["a", null, "c"]);
    expect(again.active).toBe(2);
  });
});

describe("initial set", () => {
  it("without stored tabs: one tab from the address, or an empty one", () => {
    expect(initialTabSet(null, { convo: "x", profile: "p" }).tabs[0]).toMatchObject({ convo: "x", profile: "p", title: "" });
    expect(convos(initialTabSet(null, { convo: null, profile: null }))).toEqual([null]);
  });

  it("the address's conversation is activated or appended", () => {
    const stored = set(["a", "b"]);
    expect(initialTabSet(stored, { convo: "b", profile: null }).active).toBe(1);
    const added = initialTabSet(stored, { convo: "z", profile: "p" });
    expect(convos(added)).toEqual(["a", "b", "z"]);
    expect(added.active).toBe(2);
  });
});

describe("operations", () => {
  it("closing the only tab leaves a fresh empty one", () => {
    const s = closeTab(set(["a"]), 0);
    expect(convos(s)).toEqual([null]);
    expect(tabViews(s, new Map(), false, () => null)[0]).toMatchObject({ label: "New conversation", untitled: true });
  });

  it.each([
    ["one before the active", 2, 0, ["b", "c"], 1],
    ["the active last one", 2, 2, ["a", "b"], 1],
    ["the active middle one", 1, 1, ["a", "c"], 1],
    ["one after the active", 0, 2, ["a", "b"], 0],
  ])("closing %s", (_, active, index, left, nowActive) => {
    const s = closeTab(set(["a", "b", "c"], active), index);
    expect(convos(s)).toEqual(left);
    expect(s.active).toBe(nowActive);
  });

  it("cycles around and jumps by number", () => {
    const four = set(["a", "b", "c", "d"], 3);
    expect(cycle(four, 1).active).toBe(0);
    expect(cycle({ ...four, active: 0 }, -1).active).toBe(3);
    expect(jump({ ...four, active: 0 }, 9).active).toBe(3);
    expect(jump(four, 2).active).toBe(1);
    expect(jump({ ...four, active: 0 }, 5)).toEqual({ ...four, active: 0 });
  });

  it("opening a conversation already in a tab activates it", () => {
    const s = openConvo(set(["a", "b"]), "b", null);
    expect(convos(s)).toEqual(["a", "b"]);
    expect(s.active).toBe(1);
  });

  it("following the connection", () => {
    // Another tab holds it: that tab takes the active place, its old place goes.
    const moved = followConvo(set(["a", "b", "c"], 2), "a");
    expect(convos(moved)).toEqual(["b", "a"]);
    expect(moved.active).toBe(1);
    // Nobody holds it: the active tab is renamed to it with no title.
    const renamed = followConvo(set(["a", null], 1), "n");
    expect(convos(renamed)).toEqual(["a", "n"]);
    expect(renamed.tabs[1].title).toBe("");
  });

  it("list rows title the other tabs and fill missing profiles", () => {
    const s = applyList(set(["a", "b", "c"]), [
      row("a", { name: "active one" }),
      row("b", { profile: "work" }),
      row("c", { name: "empty", message_count: 0 }),
    ]);
    expect(s.tabs.map((t) => [t.title, t.profile])).toEqual([
      ["a", null],
      ["name b", "work"],
      ["c", null],
    ]);
  });
});

describe("background activity", () => {
  it("a run that ends in the background leaves the unread dot until the tab is activated", () => {
    const s = set(["a", "b", "c"]);
    let activity = activityFromList(new Map(), s, [row("b", { running: true })]);
    expect(activity.get("b")).toEqual({ running: true, unread: false });
    activity = activityFromList(activity, s, [row("b"), row("c")]);
    expect(activity.get("b")).toEqual({ running: false, unread: true });
    expect(activity.get("c")).toEqual({ running: false, unread: false });
    // Not listed: keeps what it had.
    activity = activityFromList(activity, s, []);
    expect(activity.get("b")).toEqual({ running: false, unread: true });
    expect(tabViews(s, activity, true, () => null).map((v) => [v.running, v.unread])).toEqual([
      [true, false],
      [false, true],
      [false, false],
    ]);

    const moved = { ...s, active: 1 };
    const after = activityOnSwitch(activity, s.tabs[0], moved, true);
    expect(after.has("b")).toBe(false);
    expect(after.get("a")).toEqual({ running: true, unread: false });
  });
});

describe("keys and overflow", () => {
  const key = (over: Partial<KeyLike>): KeyLike => ({ key: "", code: "", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, repeat: false, ...over });
  it.each([
    [{ key: "Tab", ctrlKey: true }, { kind: "next" }],
    [{ key: "Tab", ctrlKey: true, shiftKey: true }, { kind: "prev" }],
    [{ key: "t", metaKey: true }, { kind: "new" }],
    [{ key: "W", ctrlKey: true }, { kind: "close" }],
    [{ key: "w", ctrlKey: true, repeat: true }, "ignore"],
    [{ key: "&", code: "Digit1", ctrlKey: true }, { kind: "jump", n: 1 }],
    [{ key: "9", code: "Digit9", metaKey: true }, { kind: "jump", n: 9 }],
    [{ key: "t", ctrlKey: true, altKey: true }, null],
    [{ key: "t", ctrlKey: true, shiftKey: true }, null],
    [{ key: "0", code: "Digit0", ctrlKey: true }, null],
    [{ key: "t" }, null],
  ])("%j → %j", (over, want) => {
    expect(tabKeyAction(key(over))).toEqual(want);
  });

  it("overflows once the tabs at their narrowest do not fit beside the controls", () => {
    // 10 tabs take 10 × 36 + 9 × 2 = 378 px.
    expect(stripOverflows(10, 378 + 134)).toBe(false);
    expect(stripOverflows(10, 377 + 134)).toBe(true);
  });
});
