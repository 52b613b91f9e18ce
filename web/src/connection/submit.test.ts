import { describe, expect, it } from "vitest";
import { classifyComposerText, LOAD_BY_INDEX_REFUSAL } from "./submit";

const ID = "0A1b2c3d-4e5f-6789-abcd-ef0123456789";

describe("composer text", () => {
  it.each([
    // text, busy, folder, action
    ["hello", false, "/w", { kind: "message" }],
    ["/cd", true, "/w", { kind: "message" }],
    ["/cd src", false, "/home/u/w", { kind: "cd", path: "/home/u/w/src" }],
    ["  /CD   src  ", false, "/home/u/w/", { kind: "cd", path: "/home/u/w/src" }],
    ["/cd sub", false, "C:\\work\\", { kind: "cd", path: "C:\\work\\sub" }],
    ["/cd /etc", false, "/w", { kind: "cd", path: "/etc" }],
    ["/cd ~/x", false, "/w", { kind: "cd", path: "~/x" }],
    ["/cd \\\\srv\\share", false, "/w", { kind: "cd", path: "\\\\srv\\share" }],
    ["/cd d:stuff", false, "/w", { kind: "cd", path: "d:stuff" }],
    ["/new", true, "/w", { kind: "switchCwd", path: "/w" }],
    ["/new", false, "/w", { kind: "message" }],
    ["/new name", true, "/w", { kind: "message" }],
    [`/load ${ID}`, true, "/w", { kind: "open", convo: ID }],
    [`/load ${ID}`, false, "/w", { kind: "message" }],
    ["/load 3", true, "/w", { kind: "refused", text: LOAD_BY_INDEX_REFUSAL }],
    ["/load", true, "/w", { kind: "refused", text: LOAD_BY_INDEX_REFUSAL }],
    ["/load 3", false, "/w", { kind: "message" }],
    ["/help", true, "/w", { kind: "message" }],
    ["/ cd x", false, "/w", { kind: "message" }],
  ])("%j (busy %s, folder %j)", (text, busy, cwd, want) => {
    expect(classifyComposerText(text, busy, cwd)).toEqual(want);
  });
});
