import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationCache, OpenedContent } from "../cache/conversationCache";
import type { AppStateJson } from "../wire";
import { Connection, type PageAddress, type SocketLike } from "./controller";
import { readSnapshot } from "./snapshot";

class FakeSocket implements SocketLike {
  sent: Record<string, unknown>[] = [];
  closed = false;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.({});
  }
  receive(msg: object) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  drop() {
    this.onclose?.({});
  }
  ofType(type: string) {
    return this.sent.filter((m) => m.type === type);
  }
}

const CONVO = "11111111-2222-3333-4444-555555555555";
const OTHER = "99999999-2222-3333-4444-555555555555";
const rows = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ role: "agent", content: `m${from + i}`, timestamp: `t${from + i}` }));
// A snapshot as the server sends it.
const snapshot = (convo: string, messages: unknown[], epoch = 1, extra: Record<string, unknown> = {}): Record<string, unknown> => ({
  conversation: { id: convo, name: "" },
  history_epoch: epoch,
  is_running: false,
  command_running: false,
  chat: { messages },
  ...extra,
});
const contentOf = (v: { state: AppStateJson | null }) =>
  ((v.state?.chat as { messages?: { content: string }[] })?.messages ?? []).map((m) => m.content);

// Copies are kept as stored; like the real cache, it reads them as snapshots.
function fakeCache(copies: Record<string, Record<string, unknown>> = {}, saveMs = 0) {
  const saved: { profile: string; convo: string; origin: string; state: AppStateJson }[] = [];
  const cache = {
    isOpen: async () => true,
    listOrigins: async () => [],
    getOriginList: async () => undefined,
    saveOriginList: async () => undefined,
    getOpenedContent: async (profile: string, convo: string): Promise<OpenedContent | undefined> => {
      const s = copies[JSON.stringify([profile, convo])];
      return s ? { state: readSnapshot(s), origin: profile } : undefined;
    },
    saveOpenedContent: async (profile: string, convo: string, origin: string, state: AppStateJson) => {
      saved.push({ profile, convo, origin, state });
      await new Promise((r) => setTimeout(r, saveMs));
    },
  } as unknown as ConversationCache;
  return { cache, saved };
}

function harness(address: PageAddress, cache?: ConversationCache) {
  const sockets: FakeSocket[] = [];
  const written: PageAddress[] = [];
  let visible = true;
  const connection = new Connection({
    openSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    cache,
    readAddress: () => address,
    writeAddress: (a) => written.push(a),
    fetchCommands: async () => [{ name: "help", description: "Show help", takes_args: false }],
    isVisible: () => visible,
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  });
  const last = () => sockets[sockets.length - 1];
  return {
    connection,
    sockets,
    written,
    last,
    setVisible: (v: boolean) => (visible = v),
    view: () => connection.getView(),
    // Opens the newest socket and lets the attach go out.
    async openAndAttach() {
      last().open();
      await vi.advanceTimersByTimeAsync(250);
      return last().ofType("attach").at(-1);
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("attaching", () => {
  it("a fresh page attaches to a new conversation and follows the one the server names", async () => {
    const h = harness({ convo: null, profile: null });
    h.connection.start();
    expect(await h.openAndAttach()).toEqual({ type: "attach", convo: null });
    h.last().receive({ type: "attached", convo: CONVO });
    h.last().receive({ type: "ready", v: 3 });
    expect(h.view()).toMatchObject({ convo: CONVO, status: "connected", connected: true, protocol: 3 });
    expect(h.written.at(-1)).toEqual({ convo: CONVO, profile: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.view().commands.map((c) => c.name)).toEqual(["help"]);
  });

  it("a reload with a cached copy attaches with its cursor and splices the rest on", async () => {
    const { cache, saved } = fakeCache({ [JSON.stringify(["work", CONVO])]: snapshot(CONVO, rows(4), 2) });
    const h = harness({ convo: CONVO, profile: "work" }, cache);
    h.connection.start();
    h.last().open();
    await vi.advanceTimersByTimeAsync(0); // the copy arrives before the 250 ms are up
    expect(h.last().ofType("attach")).toEqual([
      { type: "attach", convo: CONVO, profile: "work", since: { n: 4, timestamp: "t3", epoch: 2 } },
    ]);
    expect(contentOf(h.view())).toEqual(["m0", "m1", "m2", "m3"]);
    expect(h.view().live).toBe(false);

    h.last().receive({ type: "state", state: snapshot(CONVO, rows(2, 4), 2), messages_from: 4 });
    expect(contentOf(h.view())).toEqual(["m0", "m1", "m2", "m3", "m4", "m5"]);
    expect(h.view().live).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(saved.map((s) => [s.profile, s.convo, s.origin, contentOf(s)])).toEqual([
      ["work", CONVO, "work", ["m0", "m1", "m2", "m3", "m4", "m5"]],
    ]);
  });

  it("saves idle snapshots only, a burst as the one in flight and the newest, under the listed machine", async () => {
    const { cache, saved } = fakeCache({}, 100);
    const h = harness({ convo: CONVO, profile: "box" }, cache);
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({
      type: "conversations_list",
      items: [{ id: CONVO, name: "", updated_at: "", message_count: 1, model: "", active: true, running: false, profile: "box", machine: "m1" }],
    });
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(1), 1, { is_running: true }) });
    for (let n = 2; n <= 4; n++) h.last().receive({ type: "state", state: snapshot(CONVO, rows(n)) });
    await vi.advanceTimersByTimeAsync(500);
    expect(saved.map((s) => [s.origin, contentOf(s).length])).toEqual([
      ["m1", 2],
      ["m1", 4],
    ]);
  });

  it("files copies of a cloud device's profile under its device id", async () => {
    const { cache, saved } = fakeCache();
    const h = harness({ convo: CONVO, profile: "phone" }, cache);
    h.connection.setCloudDevices([{ id: "dev-7", slug: "my-phone" }]);
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(1), 1, { catalog: [{ name: "phone", machine: "my-phone" }] }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(saved.map((s) => s.origin)).toEqual(["cloud://dev-7"]);
  });

  it.each([
    ["another epoch", { state: snapshot(CONVO, rows(1), 3), messages_from: 2 }],
    ["an anchor beyond the rows held", { state: snapshot(CONVO, rows(1), 2), messages_from: 5 }],
  ])("a delta that cannot be spliced (%s) is dropped and the chat fetched whole", async (_, frame) => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(3), 2) });
    const first = h.last();
    first.receive({ type: "state", ...frame });
    expect(contentOf(h.view())).toEqual(["m0", "m1", "m2"]);
    expect(first.closed).toBe(true);
    expect(h.sockets).toHaveLength(2);
    expect(await h.openAndAttach()).toEqual({ type: "attach", convo: CONVO });
  });

  it("the anchor moves once the chat has grown ten rows past it", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(2)) }); // whole: anchored at 2
    expect(h.last().ofType("sync_anchor")).toEqual([{ type: "sync_anchor", since: { n: 2, timestamp: "t1", epoch: 1 } }]);
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(3)) }); // whole again before the anchor took
    const grow = (total: number, from: number) =>
      h.last().receive({ type: "state", state: snapshot(CONVO, rows(total - from, from)), messages_from: from });
    grow(5, 2);
    grow(8, 5);
    grow(11, 8);
    expect(h.last().ofType("sync_anchor")).toHaveLength(1);
    grow(14, 11);
    expect(h.last().ofType("sync_anchor").map((m) => (m.since as { n: number }).n)).toEqual([2, 14]);
    grow(24, 14); // exactly ten more
    expect(h.last().ofType("sync_anchor").map((m) => (m.since as { n: number }).n)).toEqual([2, 14, 24]);
    expect(contentOf(h.view())).toHaveLength(24);
  });
});

describe("reconnecting", () => {
  it("waits 500, 1000, 2000, 4000, then 8000 ms between failures, and an attach that took resets it", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = h.sockets.length;
      h.last().drop();
      let waited = 0;
      while (h.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 8000]);
    expect(h.view().status).toBe("connecting");
    await h.openAndAttach();
    h.last().receive({ type: "attached", convo: CONVO });
    h.last().drop();
    expect(h.view()).toMatchObject({ connected: false, status: "closed" });
    await vi.advanceTimersByTimeAsync(499);
    expect(h.sockets).toHaveLength(7);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sockets).toHaveLength(8);
  });

  it("sockets that open and then fail before an attach took keep the back-off growing", async () => {
    // A remote machine out of reach: this machine's server takes the
    // socket, says why the remote cannot be reached and closes it.
    const h = harness({ convo: CONVO, profile: "box" });
    h.connection.start();
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      await h.openAndAttach();
      h.last().receive({ type: "ready", v: 3 });
      h.last().receive({ type: "error", message: "Remote profile 'box' is unreachable" });
      const before = h.sockets.length;
      i % 2 === 0 ? h.last().drop() : h.last().onerror?.({});
      if (h.last().closed) h.last().drop();
      let waited = 0;
      while (h.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000]);
  });

  it.each([
    ["the socket closes", (h: ReturnType<typeof harness>) => h.last().drop()],
    ["the browser goes offline", (h: ReturnType<typeof harness>) => h.connection.offline()],
    ["the connection went silent", (h: ReturnType<typeof harness>) => h.connection.reconnectNow()],
  ])("when %s a running turn no longer shows as running, until the server says so again", async (_, lose) => {
    const h = harness({ convo: CONVO, profile: "box" });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "attached", convo: CONVO });
    const busy = { is_running: true, command_running: true, stop_pending: true, pending_input_count: 2, status_message: "Reading files" };
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(3), 1, busy) });
    expect(h.view().state).toMatchObject({ is_running: true });
    lose(h);
    expect(h.view().connected).toBe(false);
    expect(h.view().state).toMatchObject({
      is_running: false, command_running: false, stop_pending: false, pending_input_count: 0, status_message: null,
    });
    expect(contentOf(h.view())).toEqual(["m0", "m1", "m2"]);
    // The next connection picks up where the rows left off and shows the truth.
    await vi.advanceTimersByTimeAsync(500);
    const attach = await h.openAndAttach();
    expect(attach?.since).toEqual({ n: 3, timestamp: "t2", epoch: 1 });
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(1, 3), 1, { is_running: true }), messages_from: 3 });
    expect(h.view().state).toMatchObject({ is_running: true });
  });

  it("silence counts only after the first heartbeat; then 46 s of it leads to a new socket", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.sockets).toHaveLength(1);
    h.last().receive({ type: "heartbeat" });
    await vi.advanceTimersByTimeAsync(44_000);
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(1)) }); // any frame keeps it alive
    await vi.advanceTimersByTimeAsync(44_000);
    expect(h.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000 + 5_000);
    expect(h.sockets).toHaveLength(2);
    expect(h.sockets[0].closed).toBe(true);
  });

  it("a hidden page does not check; coming back reconnects a stale or closed socket", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "heartbeat" });
    h.setVisible(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sockets).toHaveLength(1);
    h.connection.resume();
    expect(h.sockets).toHaveLength(2);
    h.connection.resume(); // still connecting: no open socket
    expect(h.sockets).toHaveLength(3);
    await h.openAndAttach();
    h.connection.resume(); // open and fresh
    expect(h.sockets).toHaveLength(3);
  });

  it("going offline closes at once and retries with back-off", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.connection.offline();
    expect(h.sockets[0].closed).toBe(true);
    expect(h.view().connected).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.sockets).toHaveLength(2);
  });

  it("no_local_profile stops reconnecting until a switch", async () => {
    const h = harness({ convo: null, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "no_local_profile" });
    expect(h.view()).toMatchObject({ noLocal: true, status: "stopped", connected: false });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.sockets).toHaveLength(1);
    h.connection.switchConvo(null, "remote-box");
    expect(h.sockets).toHaveLength(2);
    expect(await h.openAndAttach()).toEqual({ type: "attach", convo: null, profile: "remote-box" });
  });
});

describe("switching", () => {
  it("shows a recently seen conversation at once, not busy, and attaches with its cursor", async () => {
    const h = harness({ convo: CONVO, profile: "work" });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "state", state: snapshot(CONVO, rows(3), 1, { is_running: true, status_message: "…" }) });
    h.last().receive({ type: "error", message: "boom" });

    h.connection.switchConvo(OTHER);
    expect(h.view()).toMatchObject({ convo: OTHER, state: null, error: null });
    expect(h.written.at(-1)).toEqual({ convo: OTHER, profile: "work" });
    expect(await h.openAndAttach()).toEqual({ type: "attach", convo: OTHER, profile: "work" });

    h.connection.switchConvo(CONVO);
    expect(contentOf(h.view())).toEqual(["m0", "m1", "m2"]);
    expect(h.view().state).toMatchObject({ is_running: false, status_message: null });
    expect(h.view().live).toBe(false);
    expect((await h.openAndAttach())?.since).toEqual({ n: 3, timestamp: "t2", epoch: 1 });
  });

  it("the same conversation without a new profile or agent changes nothing", async () => {
    const h = harness({ convo: CONVO, profile: "work" });
    h.connection.start();
    h.connection.switchConvo(CONVO);
    h.connection.switchConvo(CONVO, "work");
    expect(h.sockets).toHaveLength(1);
    h.connection.switchConvo(CONVO, undefined, "reviewer");
    expect(h.sockets).toHaveLength(2);
    expect(await h.openAndAttach()).toEqual({ type: "attach", convo: CONVO, profile: "work", agent: "reviewer" });
    h.connection.reconnectNow();
    expect((await h.openAndAttach())?.agent).toBeUndefined(); // named in one attach only
  });

  it("a message waiting for attached survives a reconnection and goes out once", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.connection.switchConvo(null, undefined, undefined, { type: "switch_cwd", path: "/tmp" });
    h.last().drop();
    await vi.advanceTimersByTimeAsync(500);
    await h.openAndAttach();
    h.last().receive({ type: "attached", convo: OTHER });
    h.last().receive({ type: "attached", convo: OTHER });
    expect(h.last().ofType("switch_cwd")).toEqual([{ type: "switch_cwd", path: "/tmp" }]);
    expect(h.view().convo).toBe(OTHER);
  });

  it("a snapshot of another conversation is followed without attaching again", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    await h.openAndAttach();
    h.last().receive({ type: "state", state: snapshot(OTHER, rows(1)) });
    expect(h.view()).toMatchObject({ convo: OTHER, live: true });
    expect(h.written.at(-1)).toEqual({ convo: OTHER, profile: null });
    expect(h.sockets).toHaveLength(1);
  });

  it("messages sent while closed are dropped", async () => {
    const h = harness({ convo: CONVO, profile: null });
    h.connection.start();
    h.connection.send({ type: "stop" });
    await h.openAndAttach();
    h.connection.send({ type: "stop" });
    expect(h.last().ofType("stop")).toHaveLength(1);
  });
});
