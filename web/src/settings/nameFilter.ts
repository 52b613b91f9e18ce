// A name filter (tools, MCP servers, skills, tabs) as the forms edit it, and
// its mapping to and from the configuration value.

export type FilterModeName = "all" | "only" | "disabled";

export interface FilterMode {
  mode: FilterModeName;
  names: string[];
}

const textItems = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readFilter(value: unknown): FilterMode {
  if (!value || typeof value !== "object" || Array.isArray(value)) return { mode: "all", names: [] };
  const m = value as Record<string, unknown>;
  if (Array.isArray(m.only)) return { mode: "only", names: textItems(m.only) };
  if (Array.isArray(m.disabled)) return { mode: "disabled", names: textItems(m.disabled) };
  if (m.enabled === false) return { mode: "only", names: [] };
  return { mode: "all", names: [] };
}

/** The configuration value; undefined removes the key. */
export function writeFilter(f: FilterMode): unknown {
  if (f.mode === "all") return undefined;
  if (f.mode === "disabled") return f.names.length > 0 ? { disabled: [...f.names] } : undefined;
  return f.names.length > 0 ? { only: [...f.names] } : { enabled: false };
}

/** Another mode starts with no names; the same mode keeps them. */
export function chooseMode(f: FilterMode, mode: FilterModeName): FilterMode {
  return mode === f.mode ? f : { mode, names: [] };
}
