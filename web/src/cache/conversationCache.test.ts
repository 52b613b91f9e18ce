import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import type { AppStateJson } from "../wire";
import {
  createConversationCache,
  followCloudState,
  MAX_ENTRY_SIZE,
  originOfProfile,
  type ConversationCache,
} from "./conversationCache";
import { readSnapshot } from "../connection/snapshot";

const MiB = 1024 * 1024;

// A snapshot whose JSON text is exactly `size` UTF-16 code units long; the
// cache stores it as given, so it need not hold every key.
function snapshotOfSize(size: number, extra: Partial<AppStateJson> = {}): AppStateJson {
  const base = { is_running: false, command_running: false, status_message: null, ...extra, pad: "" };
  const overhead = JSON.stringify(base).length;
  return { ...base, pad: "x".repeat(size - overhead) } as unknown as AppStateJson;
}

function freshCache(): { cache: ConversationCache; tick: () => void } {
  let t = 1_000;
  const cache = createConversationCache({ indexedDB: new IDBFactory(), now: () => t });
  return { cache, tick: () => (t += 1) };
}

async function storedIds(cache: ConversationCache, ids: string[]): Promise<string[]> {
  const out: string[] = [];
  for (const id of ids) if (await cache.getOpenedContent("p", id)) out.push(id);
  return out;
}

describe("opened content eviction", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);

  // Each case saves `saves` in order (sizes in MiB) and lists what is left.
  const table: { name: string; saves: [string, number][]; kept: string[] }[] = [
    {
      name: "a 21st conversation evicts the oldest",
      saves: ids(21).map((id) => [id, 0.001]),
      kept: ids(21).slice(1),
    },
    {
      name: "re-saving a stored key replaces it without evicting another",
      saves: [...ids(20).map((id): [string, number] => [id, 0.001]), ["c5", 0.001]],
      kept: ids(20),
    },
    {
      name: "a fourth 7 MiB snapshot evicts the oldest (28 MiB is over 24)",
      saves: [["a", 7], ["b", 7], ["c", 7], ["d", 7]],
      kept: ["b", "c", "d"],
    },
    {
      name: "the total may reach 24 MiB exactly",
      saves: [["a", 8], ["b", 8], ["c", 8]],
      kept: ["a", "b", "c"],
    },
    {
      name: "a snapshot over 8 MiB is never saved and evicts nothing",
      saves: [["a", 7], ["b", 7], ["c", 7], ["big", 9]],
      kept: ["a", "b", "c"],
    },
  ];

  for (const c of table) {
    it(c.name, async () => {
      const { cache, tick } = freshCache();
      for (const [id, mib] of c.saves) {
        await cache.saveOpenedContent("p", id, "local", snapshotOfSize(Math.round(mib * MiB)));
        tick();
      }
      const all = [...new Set(c.saves.map(([id]) => id))];
      expect(await storedIds(cache, all)).toEqual(c.kept);
    });
  }

  it("eviction follows the time of the last save, not of the first", async () => {
    const { cache, tick } = freshCache();
    for (const id of ids(20)) {
      await cache.saveOpenedContent("p", id, "local", snapshotOfSize(100));
      tick();
    }
    await cache.saveOpenedContent("p", "c0", "local", snapshotOfSize(100));
    tick();
    await cache.saveOpenedContent("p", "new", "local", snapshotOfSize(100));
    expect(await storedIds(cache, ["c0", "c1", "new"])).toEqual(["c0", "new"]);
  });

  it("an entry of exactly 8 MiB is saved", async () => {
    const { cache } = freshCache();
    await cache.saveOpenedContent("p", "edge", "local", snapshotOfSize(MAX_ENTRY_SIZE));
    expect(await storedIds(cache, ["edge"])).toEqual(["edge"]);
  });

  it("only idle snapshots are saved, and what comes back is sanitised", async () => {
    const { cache } = freshCache();
    await cache.saveOpenedContent("p", "run", "local", readSnapshot({ is_running: true, command_running: false }));
    await cache.saveOpenedContent("p", "cmd", "local", readSnapshot({ is_running: false, command_running: true }));
    const idle = readSnapshot({ status_message: "Thinking…", chat: { messages: [{ role: "user", content: "hi" }] } });
    await cache.saveOpenedContent("p", "idle", "local", idle);
    expect(await storedIds(cache, ["run", "cmd", "idle"])).toEqual(["idle"]);
    expect(await cache.getOpenedContent("p", "idle")).toEqual({ origin: "local", state: { ...idle, status_message: null } });
  });

  it("keys are the profile and conversation pair", async () => {
    const { cache } = freshCache();
    await cache.saveOpenedContent("work", "c1", "local", snapshotOfSize(200, { chat: { messages: [{ role: "user", content: "w" }] } }));
    expect(await cache.getOpenedContent("home", "c1")).toBeUndefined();
    expect((await cache.getOpenedContent("work", "c1"))?.state.chat.messages[0]).toEqual({ role: "user", content: "w" });
  });
});

describe("origins and the cloud", () => {
  const row = (id: string) => ({
    id,
    name: id,
    updated_at: "2026-01-01T00:00:00+00:00",
    message_count: 1,
    model: "m",
    active: false,
    running: false,
  });

  it("signing out removes every cloud copy and the roster; local origins stay", async () => {
    const { cache } = freshCache();
    await cache.saveOriginList("local", [row("l")]);
    await cache.saveOriginList("cloud://d1", [row("r")]);
    await cache.saveOpenedContent("p", "l", "local", snapshotOfSize(100));
    await cache.saveOpenedContent("q", "r", "cloud://d1", snapshotOfSize(100));
    await cache.saveAuthenticatedRoster([{ id: "d1", name: "laptop" }]);

    await followCloudState(cache, { state: "logged_out" });

    expect((await cache.listOrigins()).sort()).toEqual(["local"]);
    expect(await cache.getOpenedContent("q", "r")).toBeUndefined();
    expect(await cache.getOpenedContent("p", "l")).toBeDefined();
    expect(await cache.getAuthenticatedRoster()).toBeUndefined();
  });

  it("a device that left the account is purged and the new roster stored", async () => {
    const { cache } = freshCache();
    await cache.saveAuthenticatedRoster([
      { id: "d1", name: "a" },
      { id: "d2", name: "b" },
    ]);
    await cache.saveOriginList("cloud://d1", [row("x")]);
    await cache.saveOriginList("cloud://d2", [row("y")]);
    await cache.saveOpenedContent("p", "x", "cloud://d1", snapshotOfSize(100));

    await followCloudState(cache, { state: "active", devices: [{ id: "d2", name: "b" }, { id: "d3", name: "c" }] });

    expect(await cache.listOrigins()).toEqual(["cloud://d2"]);
    expect(await cache.getOpenedContent("p", "x")).toBeUndefined();
    expect(await cache.getAuthenticatedRoster()).toEqual([
      { id: "d2", name: "b" },
      { id: "d3", name: "c" },
    ]);
  });

  it("a stored roster keeps only well-formed entries", async () => {
    const { cache } = freshCache();
    await cache.saveAuthenticatedRoster([{ id: "d1", name: "a" }, { id: 7, name: "b" } as never, { id: "d3" } as never]);
    expect(await cache.getAuthenticatedRoster()).toEqual([{ id: "d1", name: "a" }]);
  });

  it("without IndexedDB every operation does nothing and nothing throws", async () => {
    const cache = createConversationCache({ indexedDB: undefined });
    expect(await cache.isOpen()).toBe(false);
    await cache.saveOriginList("local", [row("a")]);
    await cache.saveOpenedContent("p", "a", "local", snapshotOfSize(100));
    expect(await cache.getOriginList("local")).toBeUndefined();
    expect(await cache.listOrigins()).toEqual([]);
    expect(await cache.getOpenedContent("p", "a")).toBeUndefined();
    await followCloudState(cache, { state: "logged_out" });
  });
});

describe("originOfProfile", () => {
  const catalog = [
    { name: "local", machine: null },
    { name: "remote", machine: "https://box:7823" },
    { name: "dev@lap", machine: "lap" },
    { name: "odd", machine: "nowhere" },
  ];
  const devices = [{ id: "dev-1", slug: "lap" }];
  const table: [string, Map<string, string>, string][] = [
    ["local", new Map(), "local"],
    ["missing", new Map(), "missing"],
    ["remote", new Map(), "https://box:7823"],
    ["dev@lap", new Map(), "cloud://dev-1"],
    ["odd", new Map(), "odd"],
    ["remote", new Map([["remote", "box-id"]]), "box-id"],
  ];
  for (const [profile, listed, want] of table) {
    it(`${profile} with ${[...listed.keys()].join() || "no listed machine"}`, () => {
      expect(originOfProfile(profile, listed, catalog, devices)).toBe(want);
    });
  }
});
