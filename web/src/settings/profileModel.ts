// The rules of the Profiles pages that do not draw anything: free names,
// where a duplicate goes, the summaries of a profile's agents and
// capabilities, persona presets and pairing links.
import { readFilter } from "./nameFilter";
import { textOf } from "./providerData";

export const TAB_COLOURS = ["red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"] as const;

export const PERSONA_PRESETS: { label: string; persona: string | undefined }[] = [
  { label: "Built-in (Rivi Zirereru)", persona: undefined },
  {
    label: "Neutral engineer",
    persona:
      "You are a coding agent working in the user's local filesystem. State what you are about to do in one line, do it, then report what changed. Prefer the smallest correct change.",
  },
  {
    label: "Terse reviewer",
    persona:
      "You are a senior engineer reviewing and writing code. Be direct and brief. No filler. Name the file and the line. If something is wrong, say so plainly.",
  },
];

/** base, or base followed by "-2", "-3", ... : the first name not taken. */
export function freeName(base: string, taken: readonly string[]): string {
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) if (!taken.includes(`${base}-${n}`)) return `${base}-${n}`;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The duplicate of name: its "-copy" name and the index it is inserted at,
 * right after the last existing copy of name, else right after name.
 */
export function duplicatePlace(name: string, keys: readonly string[]): { copy: string; index: number } {
  const copy = freeName(`${name}-copy`, keys);
  const isCopy = new RegExp(`^${escapeRe(name)}-copy(-\\d+)?$`);
  let after = keys.indexOf(name);
  keys.forEach((k, i) => {
    if (isCopy.test(k)) after = Math.max(after, i);
  });
  return { copy, index: after + 1 };
}

/** A profile or role name edit: the trimmed text, or null when it changes nothing. */
export function renameTarget(current: string, typed: string, keys: readonly string[]): string | null {
  const t = typed.trim();
  if (!t || t === current || keys.includes(t)) return null;
  return t;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});

export const isRemote = (entry: unknown): boolean => rec(entry).remote !== undefined && rec(entry).remote !== null;

/** "single", or "{n} subagent(s) · role (model), role (↳)". */
export function subagentSummary(agent: unknown): string {
  const subs = Object.entries(rec(rec(agent).subagents));
  if (subs.length === 0) return "single";
  const parts = subs.map(([name, s]) => `${name} ${textOf(rec(s).model) ? `(${rec(s).model as string})` : "(↳)"}`);
  return `${subs.length} subagent${subs.length === 1 ? "" : "s"} · ${parts.join(", ")}`;
}

/** The capability summary of a local profile, in its fixed order. */
export function capabilitySummary(profile: unknown): string[] {
  const p = rec(profile);
  const out: string[] = [];
  const tools = readFilter(p.tools);
  out.push(tools.mode === "all" ? "all tools" : tools.mode === "disabled" ? `tools −${tools.names.length}` : `tools ${tools.names.length} only`);
  const mcps = readFilter(p.mcps);
  out.push(
    mcps.mode === "all"
      ? "all mcps"
      : mcps.mode === "disabled"
        ? `mcps −${mcps.names.length}`
        : mcps.names.length > 0
          ? `mcps: ${mcps.names.join(", ")}`
          : "no mcps",
  );
  const env = Object.keys(rec(p.env)).length;
  if (env > 0) out.push(`env ×${env}`);
  if (p.vector_db !== undefined) out.push("📚 knowledge");
  return out;
}

export interface PairingLink {
  url: string;
  token: string;
  ca?: string;
  profile?: string;
}

export const NOT_A_PAIRING_LINK = "Not a pairing link — expected https://host:port/?token=…";

export function parsePairingLink(text: string): PairingLink | { error: string } {
  let u: URL;
  try {
    u = new URL(text.trim());
  } catch {
    return { error: NOT_A_PAIRING_LINK };
  }
  const token = u.searchParams.get("token");
  if (u.protocol !== "https:" || !token) return { error: NOT_A_PAIRING_LINK };
  const ca = u.searchParams.get("ca");
  const profile = u.searchParams.get("profile");
  return { url: u.origin, token, ...(ca ? { ca } : {}), ...(profile ? { profile } : {}) };
}

/** The remote profile a pairing link makes: its name and its entry. */
export function remoteFromLink(link: PairingLink): { name: string; entry: Rec } {
  const host = new URL(link.url).hostname;
  const raw = link.profile ? `${link.profile} on ${host}` : host;
  const name = raw.replace(/[^A-Za-z0-9_ .-]/g, "").trim().slice(0, 64);
  return {
    name,
    entry: { remote: { url: link.url, token: link.token, profile: link.profile ?? "", ...(link.ca ? { ca: link.ca } : {}) } },
  };
}

/** The tabs hidden by a profile's `ui.tabs`, and the value that hides exactly the given ones. */
export function hiddenTabs(tabs: unknown, names: readonly string[]): string[] {
  const f = readFilter(tabs);
  if (f.mode === "disabled") return names.filter((n) => f.names.includes(n));
  if (f.mode === "only") return names.filter((n) => !f.names.includes(n));
  return [];
}

export function tabsValue(hidden: readonly string[], names: readonly string[]): unknown {
  const ordered = names.filter((n) => hidden.includes(n));
  return ordered.length > 0 ? { disabled: ordered } : undefined;
}

