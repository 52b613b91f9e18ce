import { describe, expect, test } from "vitest";
import { ApiError, type SettingsApi } from "./api";
import { SettingsEditor } from "./editor";
import { getPath } from "./yamlDoc";

const TEXT = "profiles:\n  work:\n    agents:\n      main: {model: fake}\n";

// A route client whose replies the test scripts, recording what was sent.
function fakeApi(over: Partial<SettingsApi> = {}) {
  const sent: { op: string; args: unknown[] }[] = [];
  const api: SettingsApi = {
    getSettings: async () => ({}) as never,
    getConfig: async (scope) => {
      sent.push({ op: "get", args: [scope] });
      return { scope, path: `/h/${scope}.yaml`, exists: true, text: scope === "global" ? TEXT : "profiles:\n  web: {}\n", sha256: `${scope}-d1` };
    },
    validateConfig: async (...args) => {
      sent.push({ op: "validate", args });
      return { ok: true, restart_required: [], warnings: [] };
    },
    putConfig: async (...args) => {
      sent.push({ op: "put", args });
      return { path: "/h/config.yaml", backup: "/h/config.yaml.bak", sha256: "d2", restart_required: ["mcps"], applies_on_next_new: true };
    },
    ...over,
  };
  return { api, sent };
}

async function ready(over: Partial<SettingsApi> = {}) {
  const { api, sent } = fakeApi(over);
  const toasts: string[] = [];
  const ed = new SettingsEditor(api, (t, k) => toasts.push(`${k ?? "info"}: ${t}`), "c1");
  await ed.load("global", "Failed to load the config file");
  return { ed, sent, toasts };
}

describe("save", () => {
  test("success: the sent text becomes the saved text, restart keys, toasts", async () => {
    const { ed, sent, toasts } = await ready();
    ed.edit(["profiles", "work", "agents", "main", "model"], "other");
    expect(ed.state.draftVersion).toBe(1);
    await ed.save();
    const put = sent.find((s) => s.op === "put")!;
    expect(put.args[0]).toBe("global");
    expect(put.args[1]).toContain("model: other");
    expect(put.args[2]).toBe("global-d1");
    expect(put.args[3]).toBe("c1");
    expect(ed.store.stateOf("global")).toMatchObject({ savedText: put.args[1], sha256: "d2" });
    expect(ed.store.isDirty("global")).toBe(false);
    expect(ed.state).toMatchObject({ restartKeys: ["mcps"], saving: false, saveFailed: false });
    expect(toasts).toEqual(["info: Saved to /h/config.yaml", "info: backup: config.yaml.bak"]);
  });

  test("409 keeps the draft and shows the stale message; reload replaces the draft", async () => {
    const { ed, toasts } = await ready({
      putConfig: async () => {
        throw new ApiError(409, { error: "/h/config.yaml changed on disk" });
      },
    });
    ed.edit(["profiles", "home"], { agents: {} });
    await ed.save();
    expect(ed.state.stale).toBe("/h/config.yaml changed on disk");
    expect(getPath(ed.store.state().draftDoc, ["profiles", "home"])).toEqual({ agents: {} });
    expect(toasts).toEqual([]);
    await ed.reload();
    expect(ed.state.stale).toBeNull();
    expect(ed.store.isDirty("global")).toBe(false);
  });

  test("409 without a message falls back to the fixed text", async () => {
    const { ed } = await ready({ putConfig: async () => Promise.reject(new ApiError(409, {})) });
    ed.edit(["a"], 1);
    await ed.save();
    expect(ed.state.stale).toBe("The file changed on disk since you opened Settings.");
  });

  test.each([
    [1, "error: Save failed — 1 validation problem"],
    [2, "error: Save failed — 2 validation problems"],
  ])("422 with %i problems: the problem form and the save-failed flag", async (n, toast) => {
    const errors = Array.from({ length: n }, (_, i) => ({ file: "global", path: ["providers", i], message: "bad" }));
    const { ed, toasts } = await ready({ putConfig: async () => Promise.reject(new ApiError(422, { error: "config is not valid", errors })) });
    ed.edit(["a"], 1);
    await ed.save();
    expect(ed.store.state().validate).toEqual({ error: "config is not valid", errors });
    expect(ed.state.saveFailed).toBe(true);
    expect(toasts).toEqual([toast]);
    // The next check clears the failed form.
    await ed.validate();
    expect(ed.state.saveFailed).toBe(false);
  });

  test("other failures toast their message; a syntax error blocks the save", async () => {
    const { ed, sent, toasts } = await ready({ putConfig: async () => Promise.reject(new ApiError(500, { error: "disk full" })) });
    ed.edit(["a"], 1);
    await ed.save();
    expect(toasts).toEqual(["error: disk full"]);
    ed.setRaw("a: [");
    await ed.save();
    expect(sent.filter((s) => s.op === "put")).toHaveLength(0);
  });
});

describe("validate", () => {
  test("only a dirty scope without a syntax error is checked", async () => {
    const { ed, sent } = await ready();
    await ed.validate();
    ed.setRaw("profiles: [");
    await ed.validate();
    expect(sent.filter((s) => s.op === "validate")).toHaveLength(0);
    ed.setRaw(TEXT + "general: {}\n");
    await ed.validate();
    expect(sent.filter((s) => s.op === "validate").map((s) => s.args)).toEqual([["global", TEXT + "general: {}\n", "c1"]]);
  });

  test("a 422 without a JSON body is the problem form with no problems; a 500 keeps the last result", async () => {
    let fail = new ApiError(422, {});
    const { ed } = await ready({ validateConfig: async () => Promise.reject(fail) });
    ed.edit(["a"], 1);
    await ed.validate();
    expect(ed.store.state().validate).toEqual({ error: "config is not valid", errors: [] });
    fail = new ApiError(500, { error: "boom" });
    await ed.validate();
    expect(ed.store.state().validate).toEqual({ error: "config is not valid", errors: [] });
  });

  test("a reply goes to the scope it was sent for", async () => {
    let answer: (v: never) => void = () => undefined;
    const { ed } = await ready({ validateConfig: () => new Promise((r) => (answer = r)) });
    ed.edit(["a"], 1);
    const pending = ed.validate("global");
    ed.switchScope("repo");
    answer({ ok: true, restart_required: ["general.web"], warnings: [] } as never);
    await pending;
    expect(ed.store.stateOf("global").validate).toEqual({ ok: true, restart_required: ["general.web"], warnings: [] });
    expect(ed.store.stateOf("repo").validate).toBeNull();
    expect(ed.restartPending("global")).toBe(true);
  });
});

describe("copy a profile into the repository file", () => {
  test("loads the repo file, names a clash -copy and replaces an old copy", async () => {
    const { ed, sent, toasts } = await ready();
    expect(await ed.copyToRepo("web", { agents: { main: { model: "a" } } })).toBe("web-copy");
    expect(sent.filter((s) => s.op === "get").map((s) => s.args[0])).toEqual(["global", "repo"]);
    expect(ed.store.current).toBe("repo");
    expect(await ed.copyToRepo("web", { agents: { main: { model: "b" } } })).toBe("web-copy");
    expect(getPath(ed.store.stateOf("repo").draftDoc, ["profiles"])).toEqual({ web: {}, "web-copy": { agents: { main: { model: "b" } } } });
    expect(await ed.copyToRepo("solo", {})).toBe("solo");
    expect(toasts.slice(0, 2)).toEqual(["info: Copied web-copy to this repo", "info: Opened the repo copy — Save to write .corvane/config.yaml"]);
    expect(ed.store.isDirty("repo")).toBe(true);
  });

  test("a repo file that cannot be loaded stops the copy", async () => {
    const { ed, toasts } = await ready();
    const broken = new SettingsEditor(
      { ...fakeApi().api, getConfig: async () => Promise.reject(new Error("")) },
      (t, k) => toasts.push(`${k}: ${t}`),
    );
    expect(await broken.copyToRepo("web", {})).toBeNull();
    expect(broken.store.current).toBe("global");
    expect(toasts).toEqual(["error: Failed to load the repo config"]);
    expect(ed.store.current).toBe("global");
  });
});

test("discard clears the stale message and toasts", async () => {
  const { ed, toasts } = await ready({ putConfig: async () => Promise.reject(new ApiError(409, {})) });
  ed.edit(["a"], 1);
  await ed.save();
  ed.discard();
  expect(ed.state.stale).toBeNull();
  expect(ed.store.isDirty("global")).toBe(false);
  expect(toasts).toEqual(["info: Changes discarded"]);
});
