import { afterEach, beforeEach, expect, test } from "vitest";
import { draftSwitch, loadDraft, storeDraft } from "./drafts";

// The node test environment has no local storage; a map stands in.
beforeEach(() => {
  const items = new Map<string, string>();
  globalThis.localStorage = {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  } as Storage;
});
afterEach(() => {
  delete (globalThis as { localStorage?: Storage }).localStorage;
});

test("one draft per conversation; an empty text removes it", () => {
  storeDraft("c1", "half a thought");
  storeDraft("c2", "another");
  expect(loadDraft("c1")).toBe("half a thought");
  storeDraft("c1", "");
  expect(loadDraft("c1")).toBe("");
  expect(JSON.parse(localStorage.getItem("corvane.drafts")!)).toEqual({ c2: "another" });
});

test("broken or failing storage loses drafts, nothing more", () => {
  localStorage.setItem("corvane.drafts", "[not json");
  expect(loadDraft("c1")).toBe("");
  localStorage.setItem("corvane.drafts", '{"c1": 5}');
  expect(loadDraft("c1")).toBe("");
  localStorage.setItem = () => {
    throw new Error("quota");
  };
  expect(() => storeDraft("c1", "x")).not.toThrow();
});

test.each([
  // old key, new key, what happens
  ["c1", "c2", { store: ["c1", "typed"], show: "c2" }],
  ["c1", null, { store: ["c1", "typed"], show: "" }],
  [null, "c1", { store: null, show: null }], // the new conversation got its id: the text stays
  [undefined, "c1", { store: null, show: "c1" }],
  ["c1", "c1", { store: null, show: null }],
  ["c1", undefined, { store: null, show: null }], // drafts switched off
] as const)("switching drafts from %s to %s", (old, next, want) => {
  expect(draftSwitch(old, next, "typed")).toEqual(want);
});
