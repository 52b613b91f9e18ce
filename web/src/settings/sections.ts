// Where a problem's key path leads: the section of the settings view and, for
// profiles, the profile, agent and sub-agent it names.
import type { KeyPath, PathItem } from "./yamlDoc";

export type Section = "profiles" | "providers" | "mcps" | "general" | "system" | "raw" | "cloud";

export interface SectionLocator {
  section: Section;
  profile?: string;
  agent?: string;
  subagent?: string;
  field: PathItem[];
}

const isName = (x: PathItem | undefined): x is string => typeof x === "string";

export function sectionOfPath(path: KeyPath): SectionLocator {
  const [first] = path;
  if (first === "profiles") {
    const profile = path[1];
    if (!isName(profile)) return { section: "profiles", field: path.slice(1) };
    if (path[2] === "agents" && isName(path[3])) {
      const agent = path[3];
      if (path[4] === "subagents" && isName(path[5])) {
        return { section: "profiles", profile, agent, subagent: path[5], field: path.slice(6) };
      }
      return { section: "profiles", profile, agent, field: path.slice(4) };
    }
    return { section: "profiles", profile, field: path.slice(2) };
  }
  if (first === "providers" || first === "mcps" || first === "general" || first === "system") {
    return { section: first, field: path.slice(1) };
  }
  return { section: "raw", field: [...path] };
}
