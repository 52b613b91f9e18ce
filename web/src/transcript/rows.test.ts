import { readMessage } from "../connection/snapshot";
import { describe, expect, it } from "vitest";
import {
  addressPrefix,
  classifyImageSource,
  dayLabel,
  estimateRowHeight,
  fileGroup,
  followOnScroll,
  fullTime,
  keyScrollTop,
  newMessagesLabel,
  reuseRows,
  shortenName,
  sizeText,
  startsDay,
  toViewRow,
  unreadCount,
  type FollowState,
  type ViewRow,
} from "./rows";

describe("view rows", () => {
  it("maps a chat row, its source, thinking and attachment links", () => {
    const row = toViewRow(
      {
        role: "toolcall",
        content: "x",
        timestamp: "2026-12-27T10:00:00+01:00",
        tool_name: "file_read",
        source: { kind: "sub_agent", role: "reviewer" },
        thinking: [{ text: "a" }, { text: "b" }],
        attachments: [{ id: "u 1", convo: "c1", name: "a.png", mime: "image/png", size: 3, kind: "image" }],
      },
      "/r/my%20box",
    );
    expect(row).toEqual({
      role: "toolcall",
      content: "x",
      at: Date.parse("2026-12-27T09:00:00Z"),
      toolName: "file_read",
      fromBackground: false,
      subAgentRole: "reviewer",
      thinking: ["a", "b"],
      attachments: [
        { id: "u 1", convo: "c1", name: "a.png", mime: "image/png", size: 3, kind: "image", url: "/r/my%20box/api/uploads/c1/u%201" },
      ],
    });
  });

  it.each([
    [{ role: "weird" }, { role: "system", content: "", fromBackground: false }],
    [{ role: "agent", content: 5, source: { kind: "background", proc_ids: [1] } }, { role: "agent", content: "", fromBackground: true }],
    ["not an object", { role: "system", content: "", fromBackground: false }],
    [{ role: "summary", thinking: [], attachments: [] }, { role: "summary", content: "", fromBackground: false }],
  ])("falls back on malformed rows: %j", (msg, want) => {
    expect(toViewRow(readMessage(msg), "")).toEqual({ ...want, at: NaN });
  });

  it("keeps the objects of unchanged rows and renews changed ones", () => {
    const base = (content: string, thinking?: string[], ids?: string[]): ViewRow => ({
      role: "agent",
      content,
      at: 1,
      fromBackground: false,
      ...(thinking ? { thinking } : {}),
      ...(ids ? { attachments: ids.map((id) => ({ id, convo: "c", name: "", mime: "", size: 0, kind: "", url: "" })) } : {}),
    });
    const prev = [base("a"), base("b", ["t"]), base("c", undefined, ["1"]), base("d")];
    const next = reuseRows(prev, [base("a"), base("b", ["t2"]), base("c", undefined, ["1"]), base("d!"), base("e")]);
    expect(next.map((r, i) => r === prev[i])).toEqual([true, false, true, false, false]);
  });

  it.each([
    ["alice", [{ name: "alice", origin: "remote" }], "/r/alice"],
    ["a/b c", [{ name: "a/b c", origin: "remote" }], "/r/a%2Fb%20c"],
    ["work", [{ name: "work", origin: "repo" }], ""],
    ["gone", [{ name: "work", origin: "remote" }], ""],
    [null, [], ""],
  ])("address prefix of %j", (profile, catalog, want) => {
    expect(addressPrefix(profile, catalog)).toBe(want);
  });
});

describe("height estimate", () => {
  it.each([
    ["95 characters", "x".repeat(95), undefined, 90],
    ["empty (lower bound)", "", undefined, 68],
    ["60,000 characters (upper bound)", "x".repeat(60_000), undefined, 1200],
    ["with thinking", "x".repeat(90), ["y".repeat(90)], 46 + 28 + 44],
    ["exactly one line", "x".repeat(90), undefined, 68],
  ])("%s", (_, content, thinking, px) => {
    expect(estimateRowHeight({ content, thinking })).toBe(px);
  });
});

describe("attachment chips", () => {
  it.each([
    ["report.PDF", "application/pdf", "pdf"],
    ["notes.md", "", "doc"],
    ["data.xlsx", "", "sheet"],
    ["main.rs", "", "code"],
    ["x.tar.gz", "", "archive"],
    ["song.mp3", "audio/mpeg", "audio"],
    ["clip.mov", "video/quicktime", "video"],
    ["weird.json", "audio/x", "code"],
    [".bashrc", "", "other"],
    ["trailing.", "", "other"],
  ])("%s (%s) is in group %s", (name, mime, group) => {
    expect(fileGroup(name, mime)).toBe(group);
  });

  it.each([
    ["short.txt", "short.txt"],
    ["exactly-24-characters.md", "exactly-24-characters.md"],
    // 35 characters, xlsx: the first 14, "…", the extension, its dot and the 4 before
    ["quarterly-results-2026-final-v3.xlsx", "quarterly-resu…l-v3.xlsx"],
    ["a-name-without-any-extension-at-all", "a-name-witho…sion-at-all"],
    // an extension longer than half the room is not kept
    ["short-head.an-extension-that-is-too-long", "short-head.a…is-too-long"],
    // counted in characters, not bytes
    ["ünïcödé-ñämé-wïth-äccents-everywhere.txt", "ünïcödé-ñämé-wï…here.txt"],
  ])("shortens %s", (name, want) => {
    const out = shortenName(name);
    expect(out).toBe(want);
    expect(Array.from(out).length).toBeLessThanOrEqual(24);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 5, "3.0 PB"],
    [2 * 1024 ** 6, "2048.0 PB"],
  ])("%i bytes read %s", (bytes, want) => {
    expect(sizeText(bytes)).toBe(want);
  });
});

describe("Markdown image sources", () => {
  const origin = "http://127.0.0.1:8080";
  it.each([
    ["/images/abc", { kind: "load", src: "/images/abc" }],
    ["/r/box/images/abc", { kind: "load", src: "/r/box/images/abc" }],
    ["http://127.0.0.1:8080/images/abc?x=1", { kind: "load", src: "/images/abc?x=1" }],
    ["https://example.com/a.png?leak=secret", { kind: "link", src: "https://example.com/a.png?leak=secret", host: "example.com" }],
    ["http://127.0.0.1:8080/other.png", { kind: "link", src: "http://127.0.0.1:8080/other.png", host: "127.0.0.1:8080" }],
    ["data:image/png;base64,AAAA", { kind: "text" }],
    ["javascript:alert(1)", { kind: "text" }],
    ["relative.png", { kind: "text" }],
    ["/r/a/b/images/x", { kind: "text" }],
    ["", { kind: "text" }],
    [undefined, { kind: "text" }],
  ])("%s", (src, want) => {
    expect(classifyImageSource(src, origin)).toEqual(want);
  });
});

describe("days and times", () => {
  const now = new Date(2026, 11, 27, 15, 0).getTime();
  it.each([
    [new Date(2026, 11, 27, 0, 5), "Today"],
    [new Date(2026, 11, 26, 23, 59), "Yesterday"],
    [new Date(2026, 11, 20, 12, 0), "Sun, Dec 20"],
    [new Date(2025, 0, 3, 12, 0), "Fri, Jan 3 2025"],
  ])("%s is labelled %s", (d, want) => {
    expect(dayLabel(d.getTime(), now)).toBe(want);
  });

  it("puts a separator before the first dated row and each change of day", () => {
    const at = [new Date(2026, 0, 1, 9).getTime(), NaN, new Date(2026, 0, 1, 23).getTime(), new Date(2026, 0, 2, 1).getTime()];
    const rows = at.map((t) => ({ role: "user", content: "", at: t, fromBackground: false }) as ViewRow);
    expect(rows.map((_, i) => startsDay(rows, i))).toEqual([true, false, false, true]);
  });

  it("writes the full time", () => {
    expect(fullTime(new Date(2026, 11, 27, 7, 5, 9).getTime())).toBe("Sun, Dec 27 2026, 07:05:09");
  });
});

describe("following the bottom", () => {
  const at = (scrollTop: number, rows: number) => ({ scrollTop, scrollHeight: 5000, clientHeight: 1000, rows });
  it("unpins on scrolling up, counts rows that arrive, pins again near the bottom", () => {
    let s: FollowState = { pinned: true, lastTop: 4000, rowsWhenLeft: 0 };
    s = followOnScroll(s, at(3800, 50)); // 200 px from the bottom
    expect(s.pinned).toBe(false);
    expect(unreadCount(s, 51)).toBe(1);
    expect(newMessagesLabel(unreadCount(s, 51))).toEqual({ text: "↓ 1 new message", label: "Scroll to 1 new message" });
    expect(newMessagesLabel(3)).toEqual({ text: "↓ 3 new messages", label: "Scroll to 3 new messages" });
    expect(newMessagesLabel(0)).toEqual({ text: "↓ bottom", label: "Scroll to the newest message" });
    s = followOnScroll(s, at(3500, 52)); // further up: still counted from where it left
    expect(unreadCount(s, 52)).toBe(2);
    s = followOnScroll(s, at(3925, 52)); // 75 px from the bottom
    expect(s.pinned).toBe(true);
    expect(unreadCount(s, 60)).toBe(0);
  });

  it("a growing list without a scroll does not unpin, nor does a 1 px jitter", () => {
    let s: FollowState = { pinned: true, lastTop: 3000, rowsWhenLeft: 0 };
    s = followOnScroll(s, at(2999, 10)); // 1001 px from the bottom but only 1 px up
    expect(s.pinned).toBe(true);
  });
});

describe("scrolling keys", () => {
  // A view of 500 px over 3,000 px: the bottom is at 2,500; a page is 460 px.
  const view = { scrollHeight: 3000, clientHeight: 500 };
  it.each([
    ["Home", 1200, 0],
    ["End", 1200, 2500],
    ["PageUp", 1200, 740],
    ["PageUp", 300, 0],
    ["PageDown", 1200, 1660],
    ["PageDown", 2300, 2500],
    ["ArrowUp", 1200, null],
    ["a", 1200, null],
  ])("%s from %i goes to %s", (key, scrollTop, expected) => {
    expect(keyScrollTop(key, { ...view, scrollTop })).toBe(expected);
  });

  it("a short list has no bottom below its top, and a tiny view still pages by half of it", () => {
    expect(keyScrollTop("End", { scrollTop: 0, scrollHeight: 200, clientHeight: 500 })).toBe(0);
    expect(keyScrollTop("PageDown", { scrollTop: 0, scrollHeight: 3000, clientHeight: 60 })).toBe(30);
  });
});
