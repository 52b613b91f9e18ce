import { describe, expect, test } from "vitest";
import { diffName, unifiedDiff } from "./diff";
import { chooseMode, readFilter, writeFilter } from "./nameFilter";
import { navGroups, shownSection, sectionsWithProblems } from "./nav";
import { paneProblems } from "./Settings";
import { sectionOfPath } from "./sections";

describe("unifiedDiff", () => {
  const old = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"].join("\n") + "\n";

  test("hunks carry two lines of context and the a/ b/ names", () => {
    const neu = old.replace("e\n", "E\n").replace("j\n", "j\nk\n");
    expect(unifiedDiff(old, neu, "/home/me/.config/corvane/config.yaml")).toEqual([
      "--- a/config.yaml",
      "+++ b/config.yaml",
      "@@ -3,5 +3,5 @@",
      " c",
      " d",
      "-e",
      "+E",
      " f",
      " g",
      "@@ -9,2 +9,3 @@",
      " i",
      " j",
      "+k",
    ]);
  });

  test("a missing final newline is named; no change gives null", () => {
    const lines = unifiedDiff("a\nb\n", "a\nb", ".corvane/config.yaml")!;
    expect(lines.slice(0, 2)).toEqual(["--- a/.corvane/config.yaml", "+++ b/.corvane/config.yaml"]);
    expect(lines).toContain("\\ No newline at end of file");
    expect(unifiedDiff("same\n", "same\n", "/x")).toBeNull();
  });

  test("a new file starts from an empty old side", () => {
    expect(unifiedDiff("", "a: 1\n", "/c.yaml")).toEqual(["--- a/c.yaml", "+++ b/c.yaml", "@@ -0,0 +1,1 @@", "+a: 1"]);
  });

  test("the name is the base name only for an absolute path", () => {
    expect(diffName("/a/b/config.yaml")).toBe("config.yaml");
    expect(diffName("~/.config/corvane/config.yaml")).toBe("~/.config/corvane/config.yaml");
  });
});

describe("sectionOfPath", () => {
  test.each([
    [["profiles", "web", "agents", "main", "subagents", "helper", "model"], { section: "profiles", profile: "web", agent: "main", subagent: "helper", field: ["model"] }],
    [["profiles", "web", "agents", "main", "model"], { section: "profiles", profile: "web", agent: "main", field: ["model"] }],
    [["profiles", "web", "tools"], { section: "profiles", profile: "web", field: ["tools"] }],
    [["profiles", "web", "agents"], { section: "profiles", profile: "web", field: ["agents"] }],
    [["profiles", 3], { section: "profiles", field: [3] }],
    [["general", "web", "token"], { section: "general", field: ["web", "token"] }],
    [["providers", 0, "models", 1, "alias"], { section: "providers", field: [0, "models", 1, "alias"] }],
    [["mcps", 2], { section: "mcps", field: [2] }],
    [["default_model"], { section: "raw", field: ["default_model"] }],
    [[], { section: "raw", field: [] }],
  ])("%j", (path, want) => {
    expect(sectionOfPath(path)).toEqual(want);
  });
});

describe("name filters", () => {
  test.each([
    [null, { mode: "all", names: [] }],
    [["bash"], { mode: "all", names: [] }],
    [{ only: ["bash", 3] }, { mode: "only", names: ["bash"] }],
    [{ disabled: ["bash"] }, { mode: "disabled", names: ["bash"] }],
    [{ enabled: false }, { mode: "only", names: [] }],
    [{ enabled: true }, { mode: "all", names: [] }],
  ])("read %j", (value, want) => {
    expect(readFilter(value)).toEqual(want);
  });

  test.each([
    [{ mode: "all", names: ["x"] }, undefined],
    [{ mode: "disabled", names: [] }, undefined],
    [{ mode: "disabled", names: ["x"] }, { disabled: ["x"] }],
    [{ mode: "only", names: [] }, { enabled: false }],
    [{ mode: "only", names: ["x"] }, { only: ["x"] }],
  ] as const)("write %j", (f, want) => {
    expect(writeFilter({ mode: f.mode, names: [...f.names] })).toEqual(want);
  });

  test("another mode starts empty, the same mode keeps its names", () => {
    const f = { mode: "only" as const, names: ["a"] };
    expect(chooseMode(f, "only")).toBe(f);
    expect(chooseMode(f, "disabled")).toEqual({ mode: "disabled", names: [] });
  });
});

describe("navigation", () => {
  const ids = (edition: string, cloud: boolean) => navGroups(edition, cloud).map((g) => [g.title, g.items.map((i) => i.id)]);

  test("the local edition drops MCP servers and System, and the group left empty", () => {
    expect(ids("full", false)).toEqual([
      ["CONFIG.YAML", ["providers", "mcps", "profiles", "general"]],
      ["MACHINE", ["system"]],
      ["ADVANCED", ["raw"]],
    ]);
    expect(ids("local", false)).toEqual([
      ["CONFIG.YAML", ["providers", "profiles", "general"]],
      ["ADVANCED", ["raw"]],
    ]);
    expect(ids("local", true)[1]).toEqual(["MACHINE", ["cloud"]]);
    expect(shownSection("mcps", "local", false)).toBe("providers");
    expect(shownSection("system", "local", false)).toBe("providers");
    expect(shownSection("mcps", "full", false)).toBe("mcps");
    expect(shownSection("cloud", "full", false)).toBe("providers");
  });

  test("problems mark their sections; a pane shows those of its selection", () => {
    const p = (...path: (string | number)[]) => ({ file: "global" as const, path, message: "m" });
    const problems = [p("profiles", "web", "agents", "main", "model"), p("profiles", "web", "tools"), p("profiles", 0), p("general", "web", "token")];
    expect([...sectionsWithProblems(problems)].sort()).toEqual(["general", "profiles"]);
    expect(paneProblems(problems, "profiles", null, null)).toEqual([problems[2]]);
    expect(paneProblems(problems, "profiles", "web", null)).toEqual([problems[1]]);
    expect(paneProblems(problems, "profiles", "web", "main")).toEqual([problems[0]]);
    expect(paneProblems(problems, "general", null, null)).toEqual([problems[3]]);
  });
});
