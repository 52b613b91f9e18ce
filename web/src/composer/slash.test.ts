import { describe, expect, test } from "vitest";
import { completedText, keyAction, moveHighlight, slashCandidates, type SlashCommand } from "./slash";
import { controls, pauseControl, placeholder, stopLabel, waitingTitle } from "./composerTexts";

const cmd = (name: string, takes_args = false): SlashCommand => ({ name, description: `${name} it`, takes_args });
const BUILTIN = ["help", "stats", "context", "compact", "conversations", "reset", "new", "save", "load", "delete",
  "export", "rename", "model", "profile", "agent", "cd", "bg", "stop", "pause", "resume", "exit"]
  .map((n) => cmd(n, ["load", "cd", "rename", "model", "profile", "agent", "export", "delete", "save"].includes(n)));

describe("slash completion", () => {
  test.each([
    ["/co", ["context", "compact", "conversations"]],
    ["/CO", ["context", "compact", "conversations"]],
    ["/", BUILTIN.map((c) => c.name)],
    ["/co more", []],
    ["/cd ", []],
    ["co", []],
    ["/zz", []],
  ])("%s lists %j", (text, names) => {
    expect(slashCandidates(text, BUILTIN).map((c) => c.name)).toEqual(names);
  });

  test("taking a command adds a space only when it takes arguments", () => {
    expect(completedText(cmd("compact"))).toBe("/compact");
    expect(completedText(cmd("cd", true))).toBe("/cd ");
  });

  test("the highlight wraps both ways", () => {
    expect(moveHighlight(2, 1, 3)).toBe(0);
    expect(moveHighlight(0, -1, 3)).toBe(2);
    expect(moveHighlight(0, 1, 0)).toBe(0);
  });

  test.each([
    // key, shift, list shown, fine pointer, action
    ["Enter", false, false, true, "send"],
    ["Enter", true, false, true, "newline"],
    ["Enter", false, false, false, "newline"],
    ["Enter", false, true, true, "take"],
    ["Enter", false, true, false, "newline"],
    ["Tab", false, true, false, "take"],
    ["Tab", false, false, true, "none"],
    ["ArrowDown", false, true, true, "next"],
    ["ArrowUp", false, true, true, "previous"],
    ["ArrowUp", false, false, true, "none"],
    ["Escape", false, true, true, "dismiss"],
  ] as const)("%s (shift %s, list %s, fine %s): %s", (key, shift, listShown, finePointer, action) => {
    expect(keyAction(key, shift, { listShown, finePointer })).toBe(action);
  });
});

describe("composer controls and texts", () => {
  test.each([
    [{ running: true, empty: true, layout: "desktop" }, "stop"],
    [{ running: true, empty: false, layout: "desktop" }, "send"],
    [{ running: false, empty: true, layout: "desktop" }, "send"],
    [{ running: false, empty: true, layout: "phone" }, "none"],
    [{ running: true, empty: true, layout: "phone" }, "stop"],
  ] as const)("%j shows %s", (o, c) => expect(controls(o)).toBe(c));

  test.each([
    [false, 0, "Stop"],
    [false, 1, "Stop and discard 1 queued message"],
    [false, 3, "Stop and discard 3 queued messages"],
    [true, 3, "Stop now — stopping after the current tool call"],
  ])("stop pending %s, %i queued: %s", (pending, n, text) => expect(stopLabel(pending, n)).toBe(text));

  test("pause or resume only for a pausable sub-agent", () => {
    expect(pauseControl(null)).toBeNull();
    expect(pauseControl({ pausable: false, pause: "running" })).toBeNull();
    expect(pauseControl({ pausable: true, pause: "running" })?.type).toBe("pause");
    expect(pauseControl({ pausable: true, pause: "paused" })?.type).toBe("resume");
  });

  test.each([
    [{ connected: false, watching: true, layout: "desktop", running: false }, "Connecting…"],
    [{ connected: true, watching: true, layout: "phone", running: true }, "Message the orchestrator…"],
    [{ connected: true, watching: false, layout: "phone", running: true }, "Queue a message…"],
    [{ connected: true, watching: false, layout: "phone", running: false }, "Message"],
    [{ connected: true, watching: false, layout: "desktop", running: true }, "Type a message…"],
  ] as const)("placeholder for %j", (o, text) => expect(placeholder(o)).toBe(text));

  test("the send button waits for uploads and names a failure", () => {
    expect(waitingTitle([])).toBeNull();
    expect(waitingTitle(["done", "done"])).toBeNull();
    expect(waitingTitle(["done", "uploading"])).toBe("Waiting for uploads to finish");
    expect(waitingTitle(["uploading", "error"])).toBe("Remove the failed attachment to send");
  });
});
