// Where the settings view stands: the section, the profile and agent chosen
// inside Profiles, the problem being flashed after a "Fix" and the scope
// switch that clears them.
import { useCallback, useEffect, useState } from "react";
import type { ConfigError, Scope } from "./api";
import type { SettingsEditor } from "./editor";
import { sectionOfPath, type Section } from "./sections";
import { joinPath, mapKeys, type YamlDoc } from "./yamlDoc";

export const FLASH_MS = 1600;

export interface Flash {
  section: Section;
  path: string;
}

export interface SettingsNav {
  section: Section;
  /** The chosen profile and agent, null when none or no longer in the draft. */
  profile: string | null;
  agent: string | null;
  flash: Flash | null;
  /** Rises with every jump to a problem, so the view scrolls to it. */
  jumps: number;
  selectSection: (s: Section) => void;
  /** Opens Profiles with this profile (and agent) chosen. */
  select: (profile: string | null, agent: string | null) => void;
  switchScope: (s: Scope) => void;
  /** Jumps to the field of a problem, in its own scope. */
  fix: (p: ConfigError) => void;
  clearFlash: () => void;
}

export function useSettingsNav(editor: SettingsEditor, doc: YamlDoc, cloud: { focus: number; available: boolean }): SettingsNav {
  const [section, setSection] = useState<Section>("profiles");
  const [profile, setProfile] = useState<string | null>(null);
  const [agent, setAgent] = useState<string | null>(null);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [jumps, setJumps] = useState(0);

  useEffect(() => {
    if (cloud.focus > 0 && cloud.available) setSection("cloud");
  }, [cloud.focus, cloud.available]);

  const switchScope = useCallback(
    (s: Scope) => {
      editor.switchScope(s);
      setFlash(null);
      setProfile(null);
      setAgent(null);
    },
    [editor],
  );

  const select = useCallback((p: string | null, a: string | null) => {
    setSection("profiles");
    setProfile(p);
    setAgent(a);
  }, []);

  const selectSection = useCallback((s: Section) => {
    setSection(s);
    if (s === "profiles") {
      setProfile(null);
      setAgent(null);
    }
  }, []);

  const fix = (p: ConfigError) => {
    const loc = sectionOfPath(p.path);
    if (p.file !== editor.store.current) switchScope(p.file);
    setSection(loc.section);
    setProfile(loc.section === "profiles" ? (loc.profile ?? null) : null);
    setAgent(loc.section === "profiles" ? (loc.agent ?? null) : null);
    const mark = { section: loc.section, path: joinPath(p.path) };
    setFlash(mark);
    setJumps((j) => j + 1);
    setTimeout(() => setFlash((f) => (f === mark ? null : f)), FLASH_MS);
  };

  // A choice that no longer exists in the draft counts as none.
  const shownProfile = profile && mapKeys(doc, ["profiles"]).includes(profile) ? profile : null;
  const shownAgent = shownProfile && agent && mapKeys(doc, ["profiles", shownProfile, "agents"]).includes(agent) ? agent : null;

  return {
    section,
    profile: shownProfile,
    agent: shownAgent,
    flash,
    jumps,
    selectSection,
    select,
    switchScope,
    fix,
    clearFlash: () => setFlash(null),
  };
}
