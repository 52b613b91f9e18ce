// The profile, agent and model choice for the next conversation: labels,
// the team of an agent with its model overrides, and the messages a choice
// sends.
import type { InboundMessage } from "../wire";
import type { CatalogAgent, CatalogEntry } from "./address";
import type { AppStateJson } from "../wire";

export interface Selection {
  profile: string;
  agent: string;
  subagent_models: Record<string, string>;
}

export interface CloudDevice {
  slug: string;
  name: string;
}

/** The snapshot's selection; null before it names a profile and an agent. */
export function readSelection(state: AppStateJson | null | undefined): Selection | null {
  const s = state?.selection;
  if (!s || (s.profile === "" && s.agent === "")) return null;
  return { profile: s.profile, agent: s.agent, subagent_models: { ...s.subagent_models } };
}

/** Locked once the conversation holds a user or agent message. */
export function selectionLocked(state: AppStateJson | null | undefined): boolean {
  return state?.chat.messages.some((m) => m.role === "user" || m.role === "agent") ?? false;
}

/** A name "x@slug" of a cloud device shows as "x@" and the device's name. */
export function profileLabel(name: string, devices: readonly CloudDevice[]): string {
  const at = name.lastIndexOf("@");
  if (at < 0) return name;
  const device = devices.find((d) => d.slug === name.slice(at + 1));
  return device ? name.slice(0, at + 1) + device.name : name;
}

/** The local catalog, then device profiles it lacks, by name. */
export function listedProfiles(catalog: readonly CatalogEntry[], deviceProfiles: readonly CatalogEntry[]): CatalogEntry[] {
  const known = new Set(catalog.map((e) => e.name));
  const extra = deviceProfiles.filter((e) => !known.has(e.name)).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return [...catalog, ...extra];
}

export interface Overrides {
  orchestrator: string | null;
  subagents: Record<string, string>;
}

export const NO_OVERRIDES: Overrides = { orchestrator: null, subagents: {} };

export function boundAgent(catalog: readonly CatalogEntry[], selection: Selection): CatalogAgent | null {
  return catalog.find((e) => e.name === selection.profile)?.agents.find((a) => a.name === selection.agent) ?? null;
}

/** The overrides of the bound agent, read from the live state. */
export function liveOverrides(agent: CatalogAgent | null, activeAlias: string, selection: Selection): Overrides {
  return {
    orchestrator: agent && activeAlias !== "" && activeAlias !== agent.model ? activeAlias : null,
    subagents: { ...selection.subagent_models },
  };
}

export interface TeamRow {
  /** null for the orchestrator, else the sub-agent's name. */
  member: string | null;
  label: string;
  caption: "orchestrator" | "main" | "subagent";
  effective: string;
  defaultModel: string;
  overridden: boolean;
  inherits: boolean;
}

export function teamRows(agent: CatalogAgent, o: Overrides): TeamRow[] {
  const orchestratorModel = o.orchestrator ?? agent.model;
  const rows: TeamRow[] = [{
    member: null,
    label: agent.name,
    caption: agent.subagents.length > 0 ? "orchestrator" : "main",
    effective: orchestratorModel,
    defaultModel: agent.model,
    overridden: o.orchestrator !== null,
    inherits: false,
  }];
  for (const sub of agent.subagents) {
    const fallback = sub.inherited ? orchestratorModel : sub.model;
    const override = o.subagents[sub.name];
    rows.push({
      member: sub.name,
      label: sub.name,
      caption: "subagent",
      effective: override ?? fallback,
      defaultModel: fallback,
      overridden: override !== undefined,
      inherits: override === undefined && sub.inherited,
    });
  }
  return rows;
}

/** The overrides after picking `alias` for `row`; picking the default removes the override. */
export function pickModel(row: TeamRow, alias: string, o: Overrides): Overrides {
  if (row.member === null) return { ...o, orchestrator: alias === row.defaultModel ? null : alias };
  const subagents = { ...o.subagents };
  if (alias === row.defaultModel) delete subagents[row.member];
  else subagents[row.member] = alias;
  return { ...o, subagents };
}

export function resetMember(row: TeamRow, o: Overrides): Overrides {
  if (row.member === null) return { ...o, orchestrator: null };
  const subagents = { ...o.subagents };
  delete subagents[row.member];
  return { ...o, subagents };
}

export function sameOverrides(a: Overrides, b: Overrides): boolean {
  const ka = Object.keys(a.subagents);
  return a.orchestrator === b.orchestrator && ka.length === Object.keys(b.subagents).length &&
    ka.every((k) => a.subagents[k] === b.subagents[k]);
}

export function selectMessage(profile: string, agent: string, o: Overrides = NO_OVERRIDES): InboundMessage {
  return {
    type: "select",
    profile,
    agent,
    ...(o.orchestrator !== null ? { model: o.orchestrator } : {}),
    ...(Object.keys(o.subagents).length > 0 ? { subagent_models: { ...o.subagents } } : {}),
  };
}

export type AgentChoice =
  | { kind: "none" }
  | { kind: "reattach"; profile: string; agent: string | undefined; notice: string }
  | { kind: "select"; message: InboundMessage; notice: string };

/** What picking `agent` ("" for a remote profile's server-side agents) of `profile` does. */
export function chooseAgent(
  current: Selection,
  profile: CatalogEntry,
  agent: string,
  currentOrigin: string | undefined,
  label: string,
): AgentChoice {
  if (profile.name === current.profile && agent === current.agent) return { kind: "none" };
  const notice = agent === "" ? `Next conversation: ${label}` : `Next conversation: ${label} › ${agent}`;
  const profileChanges = profile.name !== current.profile;
  if (profileChanges && (profile.origin === "remote" || currentOrigin === "remote")) {
    return { kind: "reattach", profile: profile.name, agent: agent === "" ? undefined : agent, notice };
  }
  return { kind: "select", message: selectMessage(profile.name, agent), notice };
}

/** The model the chip names, and whether it differs from the agent's own. */
export function chipModel(activeAlias: string, agent: CatalogAgent | null): { model: string; overridden: boolean } {
  const configured = agent?.model ?? "";
  return {
    model: activeAlias !== "" ? activeAlias : configured,
    overridden: activeAlias !== "" && activeAlias !== configured,
  };
}

export const subagentChangesTitle = (n: number): string =>
  n === 1 ? "1 subagent model changed" : `${n} subagent models changed`;
