// The catalog of profiles as the pickers read it.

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
