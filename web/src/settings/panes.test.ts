// The document edits the panes' controls make, applied through the editor to
// a commented file: each writes the keys the file reader expects and leaves
// the comments and the order of everything else as they were.
import { describe, expect, test } from "vitest";
import type { SettingsApi } from "./api";
import { addChip, mapOfRows, rowsOfMap } from "./controls";
import { SettingsEditor } from "./editor";
import { readFilter, writeFilter } from "./nameFilter";
import {
  capabilitySummary,
  duplicatePlace,
  freeName,
  hiddenTabs,
  parsePairingLink,
  remoteFromLink,
  renameTarget,
  subagentSummary,
  tabsValue,
} from "./profileModel";
import { aliasOptions, authForKind, authKind, BASE_URLS, bearerAuth, oauthAuth, parseExtraParams } from "./providerData";
import { getPath, insertKeyAt, mapKeys, moveKeyToFront, renameKey } from "./yamlDoc";

const FILE = `# hand-written
providers:
  - name: main # keep me
    type: anthropic
    base_url: https://api.anthropic.com
    models:
      - name: claude-sonnet-4-5
        alias: sonnet
        prompt_caching: manual
mcps:
  - name: tools
    type: sse
    url: https://mcp.test/sse
    auth: {type: bearer, token: old}
profiles:
  # default first
  web:
    agents:
      main: {model: sonnet}
  other:
    agents:
      main: {model: sonnet}
`;

async function editorOn(text = FILE) {
  const api = {
    getConfig: async (scope: "global" | "repo") => ({ scope, path: "/c.yaml", exists: true, text, sha256: "d" }),
  } as unknown as SettingsApi;
  const ed = new SettingsEditor(api, () => undefined);
  await ed.load("global", "");
  return ed;
}

const text = (ed: SettingsEditor) => ed.store.draftText("global");
const doc = (ed: SettingsEditor) => ed.store.state().draftDoc;

function expectCommentsKept(ed: SettingsEditor) {
  const t = text(ed);
  for (const c of ["# hand-written", "- name: main # keep me", "# default first"]) expect(t).toContain(c);
}

describe("provider and model edits", () => {
  test("a type change writes the type and its base URL; the caching key stays", async () => {
    const ed = await editorOn();
    ed.edit(["providers", 0, "type"], "openai");
    ed.edit(["providers", 0, "base_url"], BASE_URLS.openai);
    expect(getPath(doc(ed), ["providers", 0])).toMatchObject({ type: "openai", base_url: "https://api.openai.com/v1" });
    expect(getPath(doc(ed), ["providers", 0, "models", 0, "prompt_caching"])).toBe("manual");
    expect(mapKeys(doc(ed), ["providers", 0])).toEqual(["name", "type", "base_url", "models"]);
    expectCommentsKept(ed);
    expect(ed.store.state().rewriteWarning).toBe(true);
  });

  test("vision auto removes the key; reasoning checks write booleans", async () => {
    const ed = await editorOn();
    const m = ["providers", 0, "models", 0];
    ed.edit([...m, "vision"], false);
    expect(getPath(doc(ed), [...m, "vision"])).toBe(false);
    ed.edit([...m, "vision"], undefined);
    ed.edit([...m, "preserve_reasoning"], false);
    ed.edit([...m, "preserve_reasoning"], true);
    expect(getPath(doc(ed), m)).toEqual({ name: "claude-sonnet-4-5", alias: "sonnet", prompt_caching: "manual", preserve_reasoning: true });
  });

  test.each([
    ["", { value: undefined }],
    ["  ", { value: undefined }],
    ['{"n_gpu_layers": -1}', { value: { n_gpu_layers: -1 } }],
    ["[1]", { error: "Must be a JSON object." }],
    ["null", { error: "Must be a JSON object." }],
    ["3", { error: "Must be a JSON object." }],
    ['"x"', { error: "Must be a JSON object." }],
    ["{", { error: "Must be a JSON object." }],
  ])("extra_params %j", (typed, want) => {
    expect(parseExtraParams(typed)).toEqual(want);
  });

  test("the alias options follow file order, the first of an alias winning", () => {
    const providers = [
      { name: "a", models: [{ name: "m1" }, { name: "m2", alias: "x" }] },
      { name: "b", models: [{ name: "m3", alias: "x" }, { name: "m4", alias: "y" }] },
    ];
    expect(aliasOptions(providers)).toEqual([
      { alias: "x", provider: "a", model: "m2" },
      { alias: "y", provider: "b", model: "m4" },
    ]);
    expect(aliasOptions("junk")).toEqual([]);
  });
});

describe("MCP auth", () => {
  test("switching bearer to oauth drops the token and writes empty scopes; back to bearer keeps nothing stale", async () => {
    const ed = await editorOn();
    const auth = ["mcps", 0, "auth"];
    expect(authKind(getPath(doc(ed), auth))).toBe("bearer");
    ed.edit(auth, authForKind("oauth", getPath(doc(ed), auth)));
    expect(getPath(doc(ed), auth)).toEqual({ type: "oauth", scopes: [] });
    ed.edit(auth, oauthAuth("cid", undefined, ["read"]));
    ed.edit(auth, authForKind("bearer", getPath(doc(ed), auth)));
    expect(getPath(doc(ed), auth)).toEqual({ type: "bearer" });
    ed.edit(auth, bearerAuth("t2"));
    expect(text(ed)).toContain("    auth:\n      type: bearer\n      token: t2\n");
    ed.edit(auth, authForKind("none", getPath(doc(ed), auth)));
    expect(getPath(doc(ed), ["mcps", 0])).toEqual({ name: "tools", type: "sse", url: "https://mcp.test/sse" });
    expectCommentsKept(ed);
  });

  test.each([
    [undefined, "none"],
    ["bearer", "none"],
    [{ type: "oauth" }, "oauth"],
    [{ type: "other" }, "none"],
  ])("auth kind of %j", (auth, want) => {
    expect(authKind(auth)).toBe(want);
  });
});

describe("profile structure edits keep the order that carries meaning", () => {
  test("make default, rename in place, duplicate after the last copy", async () => {
    const ed = await editorOn();
    ed.mutate((d) => insertKeyAt(d, ["profiles"], 99, "third", { agents: { main: { model: "sonnet" } } }));
    ed.mutate((d) => moveKeyToFront(d, ["profiles"], "third"));
    expect(mapKeys(doc(ed), ["profiles"])).toEqual(["third", "web", "other"]);
    ed.mutate((d) => renameKey(d, ["profiles"], "other", "else"));
    expect(mapKeys(doc(ed), ["profiles"])).toEqual(["third", "web", "else"]);
    for (let i = 0; i < 2; i++) {
      const { copy, index } = duplicatePlace("web", mapKeys(doc(ed), ["profiles"]));
      ed.mutate((d) => insertKeyAt(d, ["profiles"], index, copy, getPath(d, ["profiles", "web"])));
    }
    expect(mapKeys(doc(ed), ["profiles"])).toEqual(["third", "web", "web-copy", "web-copy-2", "else"]);
    expect(text(ed)).toContain("# hand-written");
  });

  test("duplicates of web, other give web, web-copy, web-copy-2, other", () => {
    let keys = ["web", "other"];
    for (let i = 0; i < 2; i++) {
      const { copy, index } = duplicatePlace("web", keys);
      keys = [...keys.slice(0, index), copy, ...keys.slice(index)];
    }
    expect(keys).toEqual(["web", "web-copy", "web-copy-2", "other"]);
    // Copies of another name's copy do not count.
    expect(duplicatePlace("w", ["w", "web-copy", "w-copy-x"])).toEqual({ copy: "w-copy", index: 1 });
  });

  test.each([
    ["web", "  ", null],
    ["web", "web", null],
    ["web", "other", null],
    ["web", " site ", "site"],
  ])("rename %s to %j", (from, typed, want) => {
    expect(renameTarget(from, typed, ["web", "other"])).toBe(want);
  });

  test("free names count up from 2", () => {
    expect(freeName("agent", [])).toBe("agent");
    expect(freeName("agent", ["agent", "agent-2"])).toBe("agent-3");
  });
});

describe("name filters and tabs as the forms write them", () => {
  test("tools filter round trip through the document", async () => {
    const ed = await editorOn();
    const tools = ["profiles", "web", "tools"];
    ed.edit(tools, writeFilter({ mode: "only", names: [] }));
    expect(getPath(doc(ed), tools)).toEqual({ enabled: false });
    expect(readFilter(getPath(doc(ed), tools))).toEqual({ mode: "only", names: [] });
    ed.edit(tools, writeFilter({ mode: "disabled", names: ["bash"] }));
    expect(getPath(doc(ed), tools)).toEqual({ disabled: ["bash"] });
    ed.edit(tools, writeFilter({ mode: "all", names: [] }));
    expect(getPath(doc(ed), ["profiles", "web"])).toEqual({ agents: { main: { model: "sonnet" } } });
  });

  test("hidden tabs are written in the tab order, none hidden removes the key", () => {
    const names = ["directory", "session", "todo", "settings"];
    expect(tabsValue(["settings", "todo"], names)).toEqual({ disabled: ["todo", "settings"] });
    expect(tabsValue([], names)).toBeUndefined();
    expect(hiddenTabs({ disabled: ["todo"] }, names)).toEqual(["todo"]);
    expect(hiddenTabs({ only: ["session"] }, names)).toEqual(["directory", "todo", "settings"]);
    expect(hiddenTabs(undefined, names)).toEqual([]);
  });
});

describe("summaries", () => {
  test("sub-agents", () => {
    expect(subagentSummary({})).toBe("single");
    expect(subagentSummary({ subagents: { helper: { prompt: "" } } })).toBe("1 subagent · helper (↳)");
    expect(subagentSummary({ subagents: { a: { model: "m" }, b: {} } })).toBe("2 subagents · a (m), b (↳)");
  });

  test.each([
    [{}, ["all tools", "all mcps"]],
    [{ tools: { disabled: ["a", "b"] }, mcps: { only: ["x", "y"] }, env: { A: "1" }, vector_db: {} }, ["tools −2", "mcps: x, y", "env ×1", "📚 knowledge"]],
    [{ tools: { only: ["a"] }, mcps: { enabled: false } }, ["tools 1 only", "no mcps"]],
    [{ mcps: { disabled: ["x"] } }, ["all tools", "mcps −1"]],
  ])("capabilities of %j", (profile, want) => {
    expect(capabilitySummary(profile)).toEqual(want);
  });
});

describe("pairing links", () => {
  test.each([
    ["not a url"],
    ["http://host:7823/?token=t"],
    ["https://host:7823/?ca=sha256:x"],
  ])("%s is refused", (link) => {
    expect(parsePairingLink(link)).toEqual({ error: "Not a pairing link — expected https://host:port/?token=…" });
  });

  test("a link with a profile and no ca", () => {
    const link = parsePairingLink("https://build.example:7823/?token=t0k&profile=dev%20box");
    expect(link).toEqual({ url: "https://build.example:7823", token: "t0k", profile: "dev box" });
    expect(remoteFromLink(link as never)).toEqual({
      name: "dev box on build.example",
      entry: { remote: { url: "https://build.example:7823", token: "t0k", profile: "dev box" } },
    });
  });

  test("without a profile the name is the host; characters outside the rule go, 64 at most", () => {
    const link = parsePairingLink(`https://[::1]:9/?token=t&ca=sha256:ab&profile=${"x".repeat(70)}!`);
    const made = remoteFromLink(link as never);
    expect(made.name).toHaveLength(64);
    expect(made.entry).toEqual({ remote: { url: "https://[::1]:9", token: "t", profile: `${"x".repeat(70)}!`, ca: "sha256:ab" } });
    expect(remoteFromLink({ url: "https://h.test", token: "t" }).name).toBe("h.test");
  });
});

describe("list controls", () => {
  test("rows become a map: blank keys dropped, a later key wins, none left is undefined", () => {
    expect(mapOfRows([["A", "1"], [" ", "x"], ["B", "2"], ["A", "3"]])).toEqual({ A: "3", B: "2" });
    expect(mapOfRows([["", "v"]])).toBeUndefined();
    expect(rowsOfMap({ N: 1, S: "s" })).toEqual([["N", "1"], ["S", "s"]]);
    expect(rowsOfMap(["x"])).toEqual([]);
  });

  test("a chip is added trimmed, never empty or twice", () => {
    expect(addChip(["a"], " b ")).toEqual(["a", "b"]);
    expect(addChip(["a"], "a")).toBeNull();
    expect(addChip(["a"], "  ")).toBeNull();
  });
});
