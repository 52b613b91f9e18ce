import { describe, expect, test } from "vitest";
import type { CatalogAgent, CatalogEntry } from "./address";
import {
  chipModel, chooseAgent, liveOverrides, listedProfiles, pickModel, profileLabel, resetMember, selectMessage,
  selectionLocked, teamRows, NO_OVERRIDES, type Selection,
} from "./selection";
import { readSnapshot } from "../connection/snapshot";

const team: CatalogAgent = {
  name: "lead",
  model: "big",
  subagents: [
    { name: "scout", model: "small", inherited: false },
    { name: "helper", model: "", inherited: true },
  ],
};
const solo: CatalogAgent = { name: "main", model: "fast", subagents: [] };
const local: CatalogEntry = { name: "work", origin: "global", agents: [team, solo] };
const remote: CatalogEntry = { name: "lab", origin: "remote", agents: [] };
const current: Selection = { profile: "work", agent: "lead", subagent_models: {} };

describe("team rows", () => {
  test("without overrides: defaults, and the inheriting member follows the orchestrator", () => {
    expect(teamRows(team, NO_OVERRIDES).map((r) => [r.label, r.caption, r.effective, r.overridden, r.inherits])).toEqual([
      ["lead", "orchestrator", "big", false, false],
      ["scout", "subagent", "small", false, false],
      ["helper", "subagent", "big", false, true],
    ]);
    expect(teamRows(solo, NO_OVERRIDES)[0].caption).toBe("main");
  });

  test("an orchestrator override carries over to inheriting members; their own override stops inheriting", () => {
    const rows = teamRows(team, { orchestrator: "mid", subagents: { helper: "tiny" } });
    expect(rows.map((r) => [r.effective, r.defaultModel, r.overridden, r.inherits])).toEqual([
      ["mid", "big", true, false],
      ["small", "small", false, false],
      ["tiny", "mid", true, false],
    ]);
  });

  test("picking a member's default removes its override; reset removes it too", () => {
    const rows = teamRows(team, NO_OVERRIDES);
    let o = pickModel(rows[0], "mid", NO_OVERRIDES);
    expect(o).toEqual({ orchestrator: "mid", subagents: {} });
    o = pickModel(rows[1], "tiny", o);
    expect(o.subagents).toEqual({ scout: "tiny" });
    expect(pickModel(rows[0], "big", o).orchestrator).toBeNull();
    expect(pickModel(teamRows(team, o)[1], "small", o).subagents).toEqual({});
    expect(resetMember(rows[1], o).subagents).toEqual({});
  });
});

describe("select messages", () => {
  test.each([
    [NO_OVERRIDES, { type: "select", profile: "work", agent: "lead" }],
    [{ orchestrator: "mid", subagents: {} }, { type: "select", profile: "work", agent: "lead", model: "mid" }],
    [{ orchestrator: null, subagents: { scout: "tiny" } },
      { type: "select", profile: "work", agent: "lead", subagent_models: { scout: "tiny" } }],
  ])("%j", (o, msg) => expect(selectMessage("work", "lead", o)).toEqual(msg));

  test("picking an agent selects it; to or from a remote profile re-attaches instead", () => {
    expect(chooseAgent(current, local, "lead", "global", "work")).toEqual({ kind: "none" });
    expect(chooseAgent(current, local, "main", "global", "work")).toEqual({
      kind: "select", message: { type: "select", profile: "work", agent: "main" }, notice: "Next conversation: work › main",
    });
    expect(chooseAgent(current, remote, "", "global", "lab")).toEqual({
      kind: "reattach", profile: "lab", agent: undefined, notice: "Next conversation: lab",
    });
    const onRemote: Selection = { profile: "lab", agent: "", subagent_models: {} };
    expect(chooseAgent(onRemote, local, "main", "remote", "work").kind).toBe("reattach");
  });

  test("the live overrides: an active alias other than the agent's model, and the selection's map", () => {
    const sel = { ...current, subagent_models: { scout: "tiny" } };
    expect(liveOverrides(team, "big", sel)).toEqual({ orchestrator: null, subagents: { scout: "tiny" } });
    expect(liveOverrides(team, "", sel).orchestrator).toBeNull();
    expect(liveOverrides(team, "mid", sel).orchestrator).toBe("mid");
    expect(chipModel("", team)).toEqual({ model: "big", overridden: false });
    expect(chipModel("mid", team)).toEqual({ model: "mid", overridden: true });
  });
});

describe("profiles and the lock", () => {
  test("a device profile's label names the device; device profiles the catalog lacks go last, by name", () => {
    const devices = [{ slug: "k3x9", name: "Kitchen Pi" }];
    expect(profileLabel("work@k3x9", devices)).toBe("work@Kitchen Pi");
    expect(profileLabel("a@b@k3x9", devices)).toBe("a@b@Kitchen Pi");
    expect(profileLabel("work@other", devices)).toBe("work@other");
    const extra = (name: string): CatalogEntry => ({ name, origin: "remote", agents: [] });
    expect(listedProfiles([local, remote], [extra("z@d"), extra("lab"), extra("b@d")]).map((e) => e.name))
      .toEqual(["work", "lab", "b@d", "z@d"]);
  });

  test("the selection locks at the first user or agent message", () => {
    const withRoles = (...roles: string[]) => readSnapshot({ chat: { messages: roles.map((role) => ({ role })) } });
    expect(selectionLocked(withRoles())).toBe(false);
    expect(selectionLocked(withRoles("system", "toolcall"))).toBe(false);
    expect(selectionLocked(withRoles("system", "user"))).toBe(true);
    expect(selectionLocked(withRoles("agent"))).toBe(true);
    expect(selectionLocked(null)).toBe(false);
  });
});
