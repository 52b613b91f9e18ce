import { describe, expect, test } from "vitest";
import { ScopeStore } from "./store";
import { getPath, parseYaml, setPath } from "./yamlDoc";

const PLAIN = "profiles:\n  work:\n    agents:\n      main: {model: fake}\n";
const COMMENTED = "# mine\n" + PLAIN;

function loaded(text = PLAIN) {
  const s = new ScopeStore();
  s.setSaved("global", text, "d1");
  return s;
}

const formEdit = (s: ScopeStore, path: (string | number)[], value: unknown) => {
  const doc = s.stateOf("global").draftDoc;
  setPath(doc, path, value);
  s.setDraft("global", doc);
};

describe("ScopeStore transitions", () => {
  test("setSaved replaces the whole scope state", () => {
    const s = loaded();
    s.setRaw("global", "x: [");
    s.setValidate("global", { ok: true, restart_required: [], warnings: [] });
    s.setSaved("global", "a: 1\n", "d2");
    expect(s.stateOf("global")).toMatchObject({ savedText: "a: 1\n", sha256: "d2", rawText: null, rawError: null, validate: null, rewriteWarning: false });
    expect(getPath(s.stateOf("global").draftDoc, ["a"])).toBe(1);
    expect(s.stateOf("repo").savedText).toBe("");
  });

  test("a form edit sets the rewrite warning only after raw edits or on a file with comments", () => {
    const plain = loaded(PLAIN);
    formEdit(plain, ["profiles", "work", "agents", "main", "model"], "other");
    expect(plain.stateOf("global").rewriteWarning).toBe(false);

    const commented = loaded(COMMENTED);
    formEdit(commented, ["profiles", "work", "agents", "main", "model"], "other");
    expect(commented.stateOf("global").rewriteWarning).toBe(true);

    const raw = loaded(PLAIN);
    raw.setRaw("global", PLAIN + "general: {}\n");
    formEdit(raw, ["general", "cost_tracking"], false);
    expect(raw.stateOf("global")).toMatchObject({ rewriteWarning: true, rawText: null });
    expect(getPath(raw.stateOf("global").draftDoc, ["general"])).toEqual({ cost_tracking: false });

    raw.discard("global");
    expect(raw.stateOf("global").rewriteWarning).toBe(false);
  });

  test("a raw text with a syntax error keeps the last good draft and records the error", () => {
    const s = loaded();
    s.setRaw("global", "profiles:\n  web: {agents: {}}\n");
    expect(s.stateOf("global").rawError).toBeNull();
    s.setRaw("global", "profiles: [\n");
    const st = s.stateOf("global");
    expect(st.rawError).not.toBeNull();
    expect(st.rawText).toBe("profiles: [\n");
    expect(getPath(st.draftDoc, ["profiles"])).toEqual({ web: { agents: {} } });
    expect(s.draftText("global")).toBe("profiles: [\n");
  });

  test("discard goes back to the saved text and keeps the digest", () => {
    const s = loaded();
    formEdit(s, ["profiles", "home"], { agents: {} });
    s.setValidate("global", { error: "config is not valid", errors: [] });
    s.discard("global");
    expect(s.stateOf("global")).toMatchObject({ sha256: "d1", validate: null, rawText: null });
    expect(s.isDirty("global")).toBe(false);
  });

  test("scopes keep their own drafts across switches", () => {
    const s = loaded();
    s.setSaved("repo", "profiles: {}\n", "r1");
    formEdit(s, ["profiles", "home"], { agents: {} });
    s.setScope("repo");
    expect(s.state().sha256).toBe("r1");
    s.setScope("global");
    expect(s.isDirty("global")).toBe(true);
    expect(s.isDirty("repo")).toBe(false);
  });
});

describe("isDirty by re-serialisation", () => {
  test("a saved text the library would write differently is not dirty until something changes", () => {
    const s = loaded("profiles:\n    work:   {agents: {main: {model: fake}}}   # c\n");
    expect(s.isDirty("global")).toBe(false);
    formEdit(s, ["profiles", "work", "agents", "main", "model"], "fake");
    expect(s.isDirty("global")).toBe(false); // same value written back
    formEdit(s, ["profiles", "work", "agents", "main", "model"], "other");
    expect(s.isDirty("global")).toBe(true);
    formEdit(s, ["profiles", "work", "agents", "main", "model"], "fake");
    expect(s.isDirty("global")).toBe(false);
  });

  test("raw text: the exact saved text is clean, its normal form is not", () => {
    const saved = "a:   1\n";
    const s = loaded(saved);
    s.setRaw("global", "a: 2\n");
    expect(s.isDirty("global")).toBe(true);
    s.setRaw("global", saved);
    expect(s.isDirty("global")).toBe(false);
    s.setRaw("global", "a: 1\n");
    expect(s.isDirty("global")).toBe(true);
  });

  test("an empty file with an empty draft is clean; the draft text follows the forms", () => {
    const s = new ScopeStore();
    expect(s.isDirty("global")).toBe(false);
    const doc = parseYaml("");
    setPath(doc, ["profiles", "a", "agents", "main", "model"], "m");
    s.setDraft("global", doc);
    expect(s.isDirty("global")).toBe(true);
    expect(s.draftText("global")).toBe("profiles:\n  a:\n    agents:\n      main:\n        model: m\n");
  });
});

test("subscribers hear every change", () => {
  const s = new ScopeStore();
  let heard = 0;
  const off = s.subscribe(() => heard++);
  s.setSaved("global", "", null);
  s.setScope("repo");
  s.setScope("repo"); // no change
  off();
  s.setScope("global");
  expect(heard).toBe(2);
});
