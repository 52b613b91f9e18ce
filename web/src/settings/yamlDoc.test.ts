import { describe, expect, test } from "vitest";
import {
  appendItem,
  errorAt,
  firstParseError,
  getPath,
  hasComments,
  insertKeyAt,
  mapKeys,
  moveKeyToFront,
  parseYaml,
  removeItem,
  renameKey,
  setPath,
  stringifyYaml,
} from "./yamlDoc";

const FILE = `# Corvane config, edited by hand
providers:
  - name: fake # the test provider
    type: openrouter
    models:
      - {name: fake-model, alias: fake}
profiles:
  # the first profile is the default
  work:
    agents:
      main: {model: fake}
  home:
    agents:
      main: {model: fake}
general:
`;

const edited = (f: (d: ReturnType<typeof parseYaml>) => void) => {
  const d = parseYaml(FILE);
  f(d);
  return stringifyYaml(d);
};

describe("setPath", () => {
  test("a scalar edit keeps every comment and the key order", () => {
    const out = edited((d) => setPath(d, ["providers", 0, "name"], "renamed"));
    expect(out).toContain("- name: renamed # the test provider");
    expect(out).toContain("# Corvane config, edited by hand");
    expect(out).toContain("# the first profile is the default");
    expect(out.indexOf("work:")).toBeLessThan(out.indexOf("home:"));
    expect(getPath(parseYaml(out), ["providers", 0, "name"])).toBe("renamed");
  });

  test("creates missing maps, also through a null value, and appends new keys last", () => {
    const d = parseYaml(FILE);
    setPath(d, ["general", "web", "bind"], "0.0.0.0:7823");
    setPath(d, ["profiles", "work", "memory", "enabled"], false);
    expect(getPath(d, ["general"])).toEqual({ web: { bind: "0.0.0.0:7823" } });
    expect(mapKeys(d, ["profiles", "work"])).toEqual(["agents", "memory"]);
    expect(stringifyYaml(d)).toContain("# the first profile is the default");
  });

  test("undefined deletes the key, a missing key is left alone, an empty path does nothing", () => {
    const d = parseYaml(FILE);
    setPath(d, ["profiles", "home"], undefined);
    setPath(d, ["profiles", "nope", "x"], undefined);
    setPath(d, [], { all: "gone" });
    expect(mapKeys(d, ["profiles"])).toEqual(["work"]);
    expect(getPath(d, ["profiles", "nope"])).toBeUndefined();
  });

  test("object values become nodes that later edits can reach into", () => {
    const d = parseYaml("");
    setPath(d, ["mcps"], [{ name: "s", type: "sse", auth: { type: "bearer", token: "t" } }]);
    setPath(d, ["mcps", 0, "auth", "token"], "u");
    expect(getPath(d, ["mcps", 0, "auth"])).toEqual({ type: "bearer", token: "u" });
    expect(stringifyYaml(d)).toBe("mcps:\n  - name: s\n    type: sse\n    auth:\n      type: bearer\n      token: u\n");
  });

  test("a document that is a scalar becomes a map", () => {
    const d = parseYaml("just text\n");
    setPath(d, ["general", "cost_tracking"], false);
    expect(getPath(d, [])).toEqual({ general: { cost_tracking: false } });
  });
});

describe("structural edits keep comments and values with their keys", () => {
  test("rename in place, move to front, insert at a position", () => {
    const d = parseYaml(FILE);
    expect(renameKey(d, ["profiles"], "work", "office")).toBe(true);
    expect(renameKey(d, ["profiles"], "office", "home")).toBe(false); // taken
    expect(renameKey(d, ["profiles"], "gone", "x")).toBe(false);
    expect(mapKeys(d, ["profiles"])).toEqual(["office", "home"]);
    expect(stringifyYaml(d)).toMatch(/# the first profile is the default\n {2}office:/);
    expect(moveKeyToFront(d, ["profiles"], "home")).toBe(true);
    insertKeyAt(d, ["profiles"], 1, "home-copy", { agents: { main: { model: "fake" } } });
    expect(mapKeys(d, ["profiles"])).toEqual(["home", "home-copy", "office"]);
    expect(getPath(d, ["profiles", "office", "agents", "main", "model"])).toBe("fake");
  });

  test("list items are removed and appended", () => {
    const d = parseYaml(FILE);
    appendItem(d, ["providers"], { name: "second", type: "ollama" });
    appendItem(d, ["mcps"], { name: "m" });
    removeItem(d, ["providers"], 0);
    expect(getPath(d, ["providers"])).toEqual([{ name: "second", type: "ollama" }]);
    expect(getPath(d, ["mcps"])).toEqual([{ name: "m" }]);
  });
});

describe("hasComments", () => {
  test.each([
    ["a: 1\n", false],
    ["a: '#not a comment'\n", false],
    ["# head\na: 1\n", true],
    ["a: 1 # beside\n", true],
    ["a:\n  # before b\n  b: 1\n", true],
    ["a: 1\n# at the end\n", true],
  ])("%j → %s", (text, want) => {
    expect(hasComments(text)).toBe(want);
  });
});

describe("firstParseError", () => {
  test("none for a good text; line, column and the message without its position", () => {
    expect(firstParseError(parseYaml("a: 1\n"))).toBeNull();
    const e = firstParseError(parseYaml("a: 1\nb: [1, 2\n"));
    expect(e).not.toBeNull();
    expect(e!.line).toBeGreaterThanOrEqual(2);
    expect(e!.message).not.toMatch(/at line \d+, column \d+/);
    expect(e!.message).not.toContain("\n");
  });

  test("a second document is an error of the first", () => {
    expect(firstParseError(parseYaml("a: 1\n---\nb: 2\n"))).not.toBeNull();
  });

  test("a broken document still serialises to its text", () => {
    expect(stringifyYaml(parseYaml("a: [1\n"))).toBe("a: [1\n");
  });
});

test("errorAt matches the whole path item for item", () => {
  const problems = [
    { file: "global" as const, path: ["providers", 0, "models", 1, "alias"], message: "duplicate alias" },
    { file: "global" as const, path: ["providers", 0], message: "whole provider" },
  ];
  expect(errorAt(problems, ["providers", 0, "models", 1, "alias"])).toBe("duplicate alias");
  expect(errorAt(problems, ["providers", 0])).toBe("whole provider");
  expect(errorAt(problems, ["providers", "0"])).toBeUndefined();
  expect(errorAt(problems, ["providers", 0, "models"])).toBeUndefined();
});
