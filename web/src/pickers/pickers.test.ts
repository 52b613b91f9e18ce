import { describe, expect, test } from "vitest";
import { BackStack } from "./backStack";
import { baseName, shortenPath } from "./dirs";
import { filterConversations, clampHighlight } from "./conversationFilter";
import { detents, dragHeight, releaseTo } from "./sheet";
import type { ConversationSummaryWire } from "../wire";

// A history that records what the stack did and lets the test step back.
function stackWithHistory() {
  const log: string[] = [];
  let stack!: BackStack;
  const pendingBacks: number[] = [];
  stack = new BackStack({ push: () => log.push("push"), back: () => { log.push("back"); pendingBacks.push(1); } });
  // The browser answers history.back() later with a popstate.
  const deliver = () => { while (pendingBacks.length) { pendingBacks.pop(); stack.popped(); } };
  return { stack, log, deliver };
}

describe("back-action stack", () => {
  test("the back action closes the topmost overlay, then the next", () => {
    const { stack, log } = stackWithHistory();
    const closed: string[] = [];
    stack.open(() => closed.push("drawer"));
    stack.open(() => closed.push("sheet"));
    expect(log).toEqual(["push", "push"]);
    stack.popped();
    expect(closed).toEqual(["sheet"]);
    stack.popped();
    expect(closed).toEqual(["sheet", "drawer"]);
    stack.popped(); // nothing open: nothing to close
    expect(closed).toEqual(["sheet", "drawer"]);
  });

  test("closing by other means steps back once, and that step closes nothing else", () => {
    const { stack, log, deliver } = stackWithHistory();
    const closed: string[] = [];
    stack.open(() => closed.push("drawer"));
    const sheet = stack.open(() => closed.push("sheet"));
    stack.closed(sheet);
    expect(log).toEqual(["push", "push", "back"]);
    deliver();
    expect(closed).toEqual([]);
    expect(stack.depth).toBe(1);
    stack.popped();
    expect(closed).toEqual(["drawer"]);
  });

  test("an overlay opened while removal steps are pending gets its entry after them", () => {
    const { stack, log, deliver } = stackWithHistory();
    const closed: string[] = [];
    const a = stack.open(() => closed.push("a"));
    stack.closed(a);
    stack.open(() => closed.push("b"));
    expect(log).toEqual(["push", "back"]);
    deliver();
    expect(log).toEqual(["push", "back", "push"]);
    stack.popped();
    expect(closed).toEqual(["b"]);
  });

  test("an overlay taken by the back action and then reported closed steps back no further", () => {
    const { stack, log } = stackWithHistory();
    const id = stack.open(() => undefined);
    stack.popped();
    stack.closed(id);
    expect(log).toEqual(["push"]);
  });

  test("an overlay opened and closed while steps are pending never touches the history", () => {
    const { stack, log, deliver } = stackWithHistory();
    const a = stack.open(() => undefined);
    stack.closed(a);
    const b = stack.open(() => undefined);
    stack.closed(b);
    deliver();
    expect(log).toEqual(["push", "back"]);
    expect(stack.depth).toBe(0);
  });
});

describe("folder paths", () => {
  test.each([
    ["/home/me/project/", "project"],
    ["C:\\work\\app\\\\", "app"],
    ["/", "/"],
    ["", "/"],
    ["relative", "relative"],
  ])("base name of %s is %s", (path, name) => expect(baseName(path)).toBe(name));

  test("paths over 40 characters keep 16 in front and 20 behind", () => {
    const path = "/home/someone/projects/" + "x".repeat(21) + "/src/module/deep"; // 60 characters
    expect(path).toHaveLength(60);
    expect(shortenPath(path)).toBe(path.slice(0, 16) + "…" + path.slice(-20));
    expect(shortenPath("a".repeat(40))).toBe("a".repeat(40));
  });
});

describe("conversation search", () => {
  const row = (id: string, name: string, model: string): ConversationSummaryWire =>
    ({ id, name, model, updated_at: "", message_count: 1, active: false, running: false });
  const rows = [row("abc12345-0000", "Fix the parser", "fast"), row("def67890-0000", "Notes", "Deep-Think"), row("aa000000-1111", "other", "x")];

  test.each([
    ["", [1, 2, 3]],
    ["PARSER", [1]],
    ["deep", [2]],
    ["def6", [2]],
    ["0000", []], // inside the id, not its start
    ["a", [1, 3]],
  ])("%j matches rows %j", (text, numbers) => {
    expect(filterConversations(rows, text).map((r) => r.number)).toEqual(numbers);
  });

  test("the highlight stops at both ends", () => {
    expect(clampHighlight(0, -1, 3)).toBe(0);
    expect(clampHighlight(2, 1, 3)).toBe(2);
    expect(clampHighlight(1, 1, 3)).toBe(2);
  });
});

describe("bottom sheet", () => {
  const d = detents(1000);
  test("detents are 55 % and 92 % of the window, rounded", () => {
    expect(d).toEqual({ medium: 550, large: 920 });
    expect(detents(777)).toEqual({ medium: 427, large: 715 });
  });
  test.each([
    // height, moved down, ms, outcome
    [510, 40, 50, "close"], // a quick flick of 40 px
    [510, 40, 200, "medium"], // the same distance, slowly
    [600, 0, 0, "medium"], // 60 % of the window
    [740, 0, 0, "large"], // above the midpoint 735
    [120, 5, 500, "close"],
    [130, 0, 0, "medium"],
  ])("released at %i after %i px in %i ms: %s", (h, dy, ms, outcome) => {
    expect(releaseTo(h, dy, ms, d)).toBe(outcome);
  });
  test("a drag never goes above large", () => {
    expect(dragHeight(550, -1000, d)).toBe(920);
    expect(dragHeight(550, 100, d)).toBe(450);
  });
});
