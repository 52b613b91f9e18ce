// The phone's chat list as plain values: the machines behind the profiles,
// the stored last chat and machine choice, which rows show under which
// heading, search marks, relative times and what is running or unread.
import type { ConversationSummaryWire, MachineStatusWire } from "../wire";

export const LAST_CHAT_KEY = "corvane.mobile.lastChat";
export const MACHINE_KEY = "corvane.mobile.machine";

export interface CatalogEntry {
  name: string;
  machine?: string | null;
  color?: string | null;
  label?: string;
}

export interface CloudDeviceName {
  slug: string;
  name: string;
}

export interface Machine {
  /** null for this device. */
  id: string | null;
  name: string;
  online: boolean;
  profiles: string[];
}

export const THIS_DEVICE = "This device";

function machineName(value: string, devices: readonly CloudDeviceName[]): string {
  if (value.includes("://")) {
    try {
      return new URL(value).hostname || value;
    } catch {
      return value;
    }
  }
  return devices.find((d) => d.slug === value)?.name ?? value;
}

export function deriveMachines(
  catalog: readonly CatalogEntry[],
  rows: readonly MachineStatusWire[],
  devices: readonly CloudDeviceName[],
): Machine[] {
  const local = catalog.filter((p) => !p.machine).map((p) => p.name);
  const out: Machine[] = local.length > 0 ? [{ id: null, name: THIS_DEVICE, online: true, profiles: local }] : [];
  const byId = new Map<string, Machine>();
  for (const p of catalog) {
    if (!p.machine) continue;
    let m = byId.get(p.machine);
    if (!m) {
      const status = rows.find((r) => r.id === p.machine || r.stable_id === p.machine);
      m = { id: p.machine, name: machineName(p.machine, devices), online: status ? status.online : true, profiles: [] };
      byId.set(p.machine, m);
      out.push(m);
    }
    m.profiles.push(p.name);
  }
  return out;
}

/** The machine id of a conversation's profile; null for this device or an unknown profile. */
export function machineOfProfile(profile: string | null | undefined, catalog: readonly CatalogEntry[]): string | null {
  if (profile == null) return null;
  return catalog.find((p) => p.name === profile)?.machine || null;
}

export interface LastChat {
  convo: string;
  profile: string | null;
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function readLastChat(text: string | null): LastChat | null {
  const v = parseObject(text);
  if (!v || v.v !== 1 || typeof v.convo !== "string" || v.convo === "") return null;
  return { convo: v.convo, profile: typeof v.profile === "string" ? v.profile : null };
}

export const lastChatText = (chat: LastChat): string => JSON.stringify({ v: 1, convo: chat.convo, profile: chat.profile });

export type MachineChoice = { kind: "all" } | { kind: "one"; id: string | null };

export function readMachineChoice(text: string | null): MachineChoice {
  const v = parseObject(text);
  if (v && v.v === 1 && v.kind === "one" && (v.id === null || typeof v.id === "string")) return { kind: "one", id: v.id };
  return { kind: "all" };
}

export const machineChoiceText = (c: MachineChoice): string => JSON.stringify(c.kind === "all" ? { v: 1, kind: "all" } : { v: 1, kind: "one", id: c.id });

/** The chosen machine, or null for all machines. */
export function chosenMachine(choice: MachineChoice, machines: readonly Machine[]): Machine | null {
  if (choice.kind === "all" || machines.length < 2) return null;
  return machines.find((m) => m.id === choice.id) ?? null;
}

export type GroupKind = "running" | "live" | "today" | "yesterday" | "earlier";
const GROUP_ORDER: GroupKind[] = ["running", "live", "today", "yesterday", "earlier"];
export const GROUP_HEADINGS: Record<GroupKind, string> = {
  running: "RUNNING NOW",
  live: "LIVE",
  today: "TODAY",
  yesterday: "YESTERDAY",
  earlier: "EARLIER",
};

const timeOf = (row: ConversationSummaryWire): number => {
  const t = Date.parse(row.updated_at);
  return Number.isNaN(t) ? Number.NaN : t;
};

const startOfDay = (now: Date, daysBack = 0): number => new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack).getTime();

export function groupOf(row: ConversationSummaryWire, now: Date): GroupKind {
  if (row.running) return "running";
  if (row.active) return "live";
  const t = timeOf(row);
  if (Number.isNaN(t)) return "earlier";
  if (t >= startOfDay(now)) return "today";
  return t >= startOfDay(now, 1) ? "yesterday" : "earlier";
}

/** Newest first; unreadable times last; equal times by id. */
export function newestFirst(a: ConversationSummaryWire, b: ConversationSummaryWire): number {
  const ta = timeOf(a);
  const tb = timeOf(b);
  const va = Number.isNaN(ta) ? -Infinity : ta;
  const vb = Number.isNaN(tb) ? -Infinity : tb;
  if (va !== vb) return vb - va;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export interface RowFilter {
  /** null: all machines. */
  machine: Machine | null;
  /** undefined: every profile; null matches rows without a profile. */
  profile?: string | null;
  search: string;
}

export function visibleRows(rows: readonly ConversationSummaryWire[], filter: RowFilter, catalog: readonly CatalogEntry[]): ConversationSummaryWire[] {
  const { machine } = filter;
  if (machine && !machine.online) return [];
  const needle = filter.search.trim().toLowerCase();
  return rows.filter((r) => {
    if (machine && machineOfProfile(r.profile, catalog) !== machine.id) return false;
    if (filter.profile !== undefined && (r.profile ?? null) !== filter.profile) return false;
    return needle === "" || (typeof r.name === "string" && r.name.toLowerCase().includes(needle));
  });
}

export interface RowGroup {
  heading: string;
  rows: ConversationSummaryWire[];
}

export function groupRows(rows: readonly ConversationSummaryWire[], search: string, now: Date): RowGroup[] {
  const sorted = [...rows].sort(newestFirst);
  if (search.trim() !== "") {
    const rank = (r: ConversationSummaryWire) => (r.running ? 0 : r.active ? 1 : 2);
    const matches = sorted.sort((a, b) => rank(a) - rank(b) || newestFirst(a, b));
    if (matches.length === 0) return [];
    return [{ heading: matches.length === 1 ? "1 MATCH" : `${matches.length} MATCHES`, rows: matches }];
  }
  return GROUP_ORDER.map((kind) => ({ heading: GROUP_HEADINGS[kind], rows: sorted.filter((r) => groupOf(r, now) === kind) })).filter(
    (g) => g.rows.length > 0,
  );
}

export interface NamePart {
  text: string;
  match: boolean;
}

/** The name cut at every occurrence of the search text. */
export function markMatches(name: string, search: string): NamePart[] {
  const needle = search.trim().toLowerCase();
  const lower = name.toLowerCase();
  if (needle === "" || lower.length !== name.length) return [{ text: name, match: false }];
  const parts: NamePart[] = [];
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, at)) {
    if (i > at) parts.push({ text: name.slice(at, i), match: false });
    parts.push({ text: name.slice(i, i + needle.length), match: true });
    at = i + needle.length;
  }
  if (at < name.length) parts.push({ text: name.slice(at), match: false });
  return parts;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function relativeTime(updatedAt: string, now: Date): string {
  const t = Date.parse(updatedAt);
  if (Number.isNaN(t)) return "";
  const ago = now.getTime() - t;
  if (ago < 60_000) return "just now";
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)}m ago`;
  if (t >= startOfDay(now)) return `${Math.floor(ago / 3_600_000)}h ago`;
  if (t >= startOfDay(now, 1)) return "Yesterday";
  const d = new Date(t);
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === now.getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

export function emptyText(opts: { loaded: boolean; search: string; machine: Machine | null }): string {
  if (!opts.loaded) return "Loading chats…";
  const text = opts.search.trim();
  if (text !== "") return `No chats match “${text}”`;
  if (opts.machine && !opts.machine.online) return `${opts.machine.name} is offline`;
  if (opts.machine) return `No chats on ${opts.machine.name} yet`;
  return "No chats yet";
}

export interface ChatActivity {
  running: ReadonlySet<string>;
  unread: ReadonlySet<string>;
}

/** Running and unread after a new list; `shown` is the followed conversation while its screen is up. */
export function nextActivity(prev: ChatActivity, rows: readonly ConversationSummaryWire[], shown: string | null): ChatActivity {
  const listed = new Map(rows.map((r) => [r.id, r]));
  const running = new Set(rows.filter((r) => r.running).map((r) => r.id));
  const unread = new Set(prev.unread);
  for (const id of prev.running) {
    const row = listed.get(id);
    if (!row) running.add(id);
    else if (!row.running) unread.add(id);
  }
  if (shown !== null) unread.delete(shown);
  return { running, unread };
}

/**
 * The profile a new chat starts on, when no sheet is needed: the chosen
 * machine's first profile; with one machine that is not this device, its
 * first; else the first of this device (null when it has none).
 */
export function newChatProfile(machines: readonly Machine[], chosen: Machine | null): string | null {
  if (chosen) return chosen.profiles[0] ?? null;
  if (machines.length === 1 && machines[0].id !== null) return machines[0].profiles[0] ?? null;
  return machines.find((m) => m.id === null)?.profiles[0] ?? null;
}

/** The profile filter in force: a chosen profile that is gone falls back to all. */
export function profileFilterIn(chosen: string | null | undefined, available: readonly string[]): string | null | undefined {
  return chosen === undefined || chosen === null || available.includes(chosen) ? chosen : undefined;
}
