import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import type { ConversationSummaryWire } from "../wire";
import { createConversationCache } from "./conversationCache";
import { cachedStartList, mergeConversationLists, receiveConversationsList, type ListView } from "./conversationList";

const row = (id: string, updated_at: string, extra: Partial<ConversationSummaryWire> = {}): ConversationSummaryWire => ({
  id,
  name: id,
  updated_at,
  message_count: 1,
  model: "m",
  active: false,
  running: false,
  ...extra,
});
const ids = (rows: ConversationSummaryWire[]) => rows.map((r) => r.id);

describe("mergeConversationLists", () => {
  it("live rows win, cached rows of offline origins join, newest first", () => {
    const liveB = row("B", "2026-03-02T00:00:00+00:00", { name: "live B" });
    const merged = mergeConversationLists(
      [row("A", "2026-03-01T00:00:00+00:00"), liveB],
      new Map([["laptop", [row("B", "2026-03-09T00:00:00+00:00", { name: "stale B" }), row("C", "2026-03-03T00:00:00Z")]]]),
      new Set(),
    );
    expect(ids(merged)).toEqual(["C", "B", "A"]);
    expect(merged[1]).toBe(liveB);
  });

  it("replaced origins contribute nothing", () => {
    const merged = mergeConversationLists(
      [row("A", "2026-03-01T00:00:00Z")],
      new Map([
        ["online", [row("X", "2026-03-05T00:00:00Z")]],
        ["offline", [row("Y", "2026-03-04T00:00:00Z")]],
      ]),
      new Set(["online"]),
    );
    expect(ids(merged)).toEqual(["Y", "A"]);
  });

  it("times compare as instants; equal times by id; unparsable times last; cut to the limit", () => {
    const merged = mergeConversationLists(
      [
        row("bad", "yesterday"),
        row("b", "2026-03-01T01:00:00+01:00"),
        row("a", "2026-03-01T00:00:00Z"),
        row("late", "2026-03-01T00:00:00.500Z"),
      ],
      new Map(),
      new Set(),
    );
    expect(ids(merged)).toEqual(["late", "a", "b", "bad"]);
    const many = Array.from({ length: 150 }, (_, i) => row(`r${String(i).padStart(3, "0")}`, "2026-01-01T00:00:00Z"));
    expect(mergeConversationLists(many, new Map(), new Set())).toHaveLength(100);
    expect(mergeConversationLists(many, new Map(), new Set(), 5)).toHaveLength(5);
  });
});

describe("receiveConversationsList", () => {
  it("adds an offline machine's cached rows and stores online machines' rows", async () => {
    const cache = createConversationCache({ indexedDB: new IDBFactory() });
    await cache.saveOriginList("box-id", [row("B", "2026-03-02T00:00:00Z"), row("C", "2026-03-03T00:00:00Z")]);
    await cache.saveOriginList("here", [row("old", "2026-01-01T00:00:00Z")]);

    const shown: ListView[] = [];
    await receiveConversationsList(
      {
        type: "conversations_list",
        items: [
          row("A", "2026-03-01T00:00:00Z", { machine: "here", profile: "p" }),
          row("B", "2026-03-05T00:00:00Z", { machine: "box-id" }),
        ],
        machines: [
          { id: "here", online: true },
          { id: "box", online: false, stable_id: "box-id" },
        ],
      },
      cache,
      (v) => shown.push(v),
    );

    expect(shown.map((v) => ids(v.items))).toEqual([
      ["B", "A"],
      ["B", "C", "A"],
    ]);
    expect(shown[1].items[0].updated_at).toBe("2026-03-05T00:00:00Z"); // the live B
    expect(ids((await cache.getOriginList("here"))!)).toEqual(["A"]);
    expect(ids((await cache.getOriginList("box-id"))!)).toEqual(["B", "C"]); // offline: untouched
  });

  it("at page start the stored lists of every origin are merged", async () => {
    const cache = createConversationCache({ indexedDB: new IDBFactory() });
    await cache.saveOriginList("one", [row("x", "2026-03-01T00:00:00Z")]);
    await cache.saveOriginList("two", [row("y", "2026-03-02T00:00:00Z"), row("x", "2026-01-01T00:00:00Z")]);
    expect(ids(await cachedStartList(cache))).toEqual(["y", "x"]);
  });
});
