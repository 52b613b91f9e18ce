// The page address names the followed conversation and its profile; a
// remote profile's requests go behind the "/r/" prefix.

export interface CatalogAgentSub {
  name: string;
  model: string;
  inherited: boolean;
}

export interface CatalogAgent {
  name: string;
  model: string;
  subagents: CatalogAgentSub[];
}

export interface CatalogEntry {
  name: string;
  origin: string;
  overrides_global?: boolean;
  machine?: string | null;
  agents: CatalogAgent[];
  color?: string | null;
}

export function readAddress(search: string): { convo: string | null; profile: string | null } {
  const params = new URLSearchParams(search);
  return { convo: params.get("convo"), profile: params.get("profile") };
}

/**
 * The address with `name` set to `value` (null removes it), or null when
 * nothing changes, so callers replace the history entry only when needed.
 */
export function withParam(href: string, name: string, value: string | null): string | null {
  const url = new URL(href);
  if (url.searchParams.get(name) === value) return null;
  if (value === null) url.searchParams.delete(name);
  else url.searchParams.set(name, value);
  return url.toString();
}

/** Keeps the page address equal to what the client follows, without a new history entry. */
export function writeAddress(convo: string | null, profile: string | null): void {
  let href: string | null = location.href;
  let changed = false;
  for (const [name, value] of [["convo", convo], ["profile", profile]] as const) {
    const next = withParam(href!, name, value);
    if (next !== null) {
      href = next;
      changed = true;
    }
  }
  if (changed) history.replaceState(history.state, "", href);
}

/** "/r/{profile}" for a profile whose catalog entry is remote, else "". */
export function remotePrefix(profile: string | null | undefined, catalog: readonly CatalogEntry[]): string {
  if (!profile) return "";
  const entry = catalog.find((e) => e.name === profile);
  return entry?.origin === "remote" ? `/r/${encodeURIComponent(profile)}` : "";
}

/** The snapshot's catalog, with malformed entries left out. */
export function readCatalog(state: Record<string, unknown> | null | undefined): CatalogEntry[] {
  const raw = state?.catalog;
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((e): CatalogEntry[] => {
    if (typeof e !== "object" || e === null || typeof e.name !== "string") return [];
    const agents = Array.isArray(e.agents) ? e.agents : [];
    return [{
      name: e.name,
      origin: typeof e.origin === "string" ? e.origin : "",
      overrides_global: e.overrides_global === true,
      machine: typeof e.machine === "string" ? e.machine : null,
      color: typeof e.color === "string" ? e.color : null,
      agents: agents.flatMap((a: unknown): CatalogAgent[] => {
        if (typeof a !== "object" || a === null) return [];
        const r = a as Record<string, unknown>;
        if (typeof r.name !== "string") return [];
        const subs = Array.isArray(r.subagents) ? r.subagents : [];
        return [{
          name: r.name,
          model: typeof r.model === "string" ? r.model : "",
          subagents: subs.flatMap((s: unknown): CatalogAgentSub[] => {
            if (typeof s !== "object" || s === null || typeof (s as { name?: unknown }).name !== "string") return [];
            const x = s as Record<string, unknown>;
            return [{ name: x.name as string, model: typeof x.model === "string" ? x.model : "", inherited: x.inherited === true }];
          }),
        }];
      }),
    }];
  });
}
