import { describe, expect, it } from "vitest";
import type { AppStateJson } from "../wire";
import { anchorDue, backoffDelay, makeCursor, RecallMemory, splice } from "./sync";

const rows = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ role: "user", content: `m${from + i}`, timestamp: `t${from + i}` }));
// The sync rules keep keys they do not know; these snapshots carry a few such.
const loose = (o: object) => o as unknown as AppStateJson;
const snap = (messages: unknown[] | null, epoch: unknown = 1, extra: object = {}): AppStateJson =>
  loose({
    ...extra,
    history_epoch: epoch as number,
    chat: messages === null ? {} : { messages, auto_scroll: true },
  });

describe("attach cursor", () => {
  it.each([
    ["three rows", rows(3), 4, { n: 3, timestamp: "t2", epoch: 4 }],
    ["epoch 0", rows(1), 0, { n: 1, timestamp: "t0", epoch: 0 }],
    ["largest safe epoch", rows(1), 2 ** 53 - 1, { n: 1, timestamp: "t0", epoch: 2 ** 53 - 1 }],
    ["no rows", [], 1, null],
    ["no list", null, 1, null],
    ["fractional epoch", rows(2), 1.5, null],
    ["negative epoch", rows(2), -1, null],
    ["epoch beyond 2^53-1", rows(2), 2 ** 53, null],
    ["epoch as text", rows(2), "1", null],
    ["last timestamp not a text", [...rows(1), { role: "agent", timestamp: 5 }], 1, null],
    ["last row not an object", [...rows(1), "x"], 1, null],
  ])("%s", (_, messages, epoch, want) => {
    expect(makeCursor(messages, epoch)).toEqual(want);
  });
});

describe("splice", () => {
  const shown = snap(rows(5), 7, { is_running: false });
  it("keeps the first messages_from rows shown and appends the incoming ones", () => {
    const incoming = snap(rows(2, 3), 7, { is_running: true });
    const out = splice(shown, incoming, 3)!;
    expect(out.is_running).toBe(true);
    expect((out.chat as { messages: unknown[]; auto_scroll: boolean }).messages).toEqual(rows(5));
    expect((out.chat as unknown as { auto_scroll: boolean }).auto_scroll).toBe(true);
  });

  it("appends after every row held when messages_from equals their count", () => {
    const out = splice(shown, snap(rows(1, 5), 7), 5)!;
    expect((out.chat as { messages: unknown[] }).messages).toEqual(rows(6));
  });

  it.each([
    ["nothing shown", null, snap(rows(1), 7), 1],
    ["messages_from 0", shown, snap(rows(1), 7), 0],
    ["messages_from not whole", shown, snap(rows(1), 7), 2.5],
    ["beyond the rows held", shown, snap(rows(1), 7), 6],
    ["another history epoch", shown, snap(rows(1), 8), 3],
    ["incoming without a list", shown, snap(null, 7), 3],
    ["shown without a list", snap(null, 7), snap(rows(1), 7), 1],
  ])("refuses: %s", (_, held, incoming, from) => {
    expect(splice(held, incoming, from)).toBeNull();
  });
});

describe("anchor step", () => {
  it.each([
    [3, 0, false],
    [6, 0, false],
    [9, 0, false],
    [10, 0, true],
    [12, 0, true],
    [29, 20, false],
    [30, 20, true],
    [5, 20, false],
  ])("%i rows with the anchor at %i: move %s", (count, anchor, want) => {
    expect(anchorDue(count, anchor)).toBe(want);
  });
});

describe("back-off", () => {
  it.each([
    [0, 500],
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [4, 8000],
    [5, 8000],
    [40, 8000],
  ])("after %i failures waits %i ms", (failures, ms) => {
    expect(backoffDelay(failures)).toBe(ms);
  });
});

describe("recall memory", () => {
  it("keeps the five most recently stored and hands back idle copies", () => {
    const m = new RecallMemory();
    for (let i = 1; i <= 5; i++) m.store("p", `c${i}`, loose({ n: i, is_running: true, status_message: "busy" }));
    m.recall("p", "c1"); // reading does not make it younger
    m.store("p", "c2", loose({ n: 22 })); // storing does
    m.store("p", "c6", loose({ n: 6 }));
    expect(m.recall("p", "c1")).toBeNull();
    expect((m.recall("p", "c2") as unknown as { n: number }).n).toBe(22);
    expect(m.recall("p", "c3")).toMatchObject({
      n: 3,
      is_running: false,
      command_running: false,
      stop_pending: false,
      pending_input_count: 0,
      status_message: null,
      sub_agent: null,
    });
    expect(m.recall(null, "c3")).toBeNull();
    expect(m.recall("p", null)).toBeNull();
  });
});
