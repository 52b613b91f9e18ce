// The settings navigation: its groups and items, which are read-only in the
// repository scope, and the marks each item carries.
import type { ConfigError } from "./api";
import { sectionOfPath, type Section } from "./sections";

export interface NavItem {
  id: Section;
  label: string;
  dot: "amber" | "blue" | null;
  readOnlyInRepo: boolean;
}

export interface NavGroup {
  title: string;
  items: NavItem[];
}

export const SECTION_LABELS: Record<Section, string> = {
  providers: "Providers & Models",
  mcps: "MCP servers",
  profiles: "Profiles",
  general: "General",
  cloud: "Cloud",
  system: "System",
  raw: "Raw YAML",
};

const item = (id: Section, dot: NavItem["dot"], readOnlyInRepo: boolean): NavItem => ({
  id,
  label: SECTION_LABELS[id],
  dot,
  readOnlyInRepo,
});

export function navGroups(edition: string, cloudAvailable: boolean): NavGroup[] {
  const local = edition === "local";
  const groups: NavGroup[] = [
    {
      title: "CONFIG.YAML",
      items: [item("providers", null, true), item("mcps", "amber", true), item("profiles", null, false), item("general", "blue", true)],
    },
    { title: "MACHINE", items: [...(cloudAvailable ? [item("cloud", "blue", false)] : []), item("system", null, false)] },
    { title: "ADVANCED", items: [item("raw", null, false)] },
  ];
  return groups
    .map((g) => ({ ...g, items: local ? g.items.filter((i) => i.id !== "mcps" && i.id !== "system") : g.items }))
    .filter((g) => g.items.length > 0);
}

/** The section actually shown: one the edition removed falls back to providers. */
export function shownSection(section: Section, edition: string, cloudAvailable: boolean): Section {
  const present = navGroups(edition, cloudAvailable).some((g) => g.items.some((i) => i.id === section));
  return present ? section : "providers";
}

/** The sections that hold at least one of the problems. */
export function sectionsWithProblems(problems: readonly ConfigError[]): Set<Section> {
  return new Set(problems.map((p) => sectionOfPath(p.path).section));
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
