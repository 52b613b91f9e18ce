// The catalog of profiles as the pickers read it.
import type { AppStateJson } from "../wire";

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

/** The snapshot's catalog (read and checked by the connection). */
export function readCatalog(state: AppStateJson | null | undefined): CatalogEntry[] {
  return state?.catalog ?? [];
}
