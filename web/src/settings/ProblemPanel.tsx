// The problems of the last validation: the panel over the view, with its
// jump to each failing field, and the rows a pane shows under itself.
import type { ConfigError, Scope } from "./api";
import { plural } from "./nav";
import { sectionOfPath, type Section } from "./sections";
import type { Flash } from "./useSettingsNav";
import { joinPath } from "./yamlDoc";
import { IconText } from "../ui/Icon";

export function ProblemPanel({
  problems,
  scope,
  saveFailed,
  onFix,
}: {
  problems: ConfigError[];
  scope: Scope;
  saveFailed: boolean;
  onFix: (p: ConfigError) => void;
}) {
  if (problems.length === 0) return null;
  const n = problems.length;
  return (
    <div className="max-h-48 overflow-auto border-b border-red-900 bg-red-950/40 px-4 py-2" data-testid="problem-panel">
      <div className="mb-1 text-sm font-semibold text-red-300">
        <IconText text={saveFailed ? `✕ Save failed — ${plural(n, "problem")}` : `⚠ ${plural(n, "problem")}`} />
      </div>
      <ul className="flex flex-col gap-1">
        {problems.map((p, i) => (
          <li key={i} className="flex items-center gap-2 text-sm">
            <code className="text-red-200">{joinPath(p.path)}</code>
            {p.file === "repo" && scope === "global" && <span className="text-zinc-400"> (in the repo config)</span>}
            <span className="text-zinc-300">{p.message}</span>
            <button type="button" className="ml-auto rounded bg-red-800 px-2 text-xs text-white" onClick={() => onFix(p)}>
              Fix
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The problems a pane shows under itself: those of its section (and selection). */
export function paneProblems(
  problems: readonly ConfigError[],
  section: Section,
  profile: string | null,
  agent: string | null,
): ConfigError[] {
  return problems.filter((p) => {
    const loc = sectionOfPath(p.path);
    if (loc.section !== section) return false;
    if (section !== "profiles") return true;
    if (!profile) return !loc.profile;
    if (!agent) return loc.profile === profile && !loc.agent;
    return loc.profile === profile && loc.agent === agent;
  });
}

export function PaneProblems({
  problems,
  section,
  profile,
  agent,
  flash,
}: {
  problems: ConfigError[];
  section: Section;
  profile: string | null;
  agent: string | null;
  flash: Flash | null;
}) {
  const mine = paneProblems(problems, section, profile, agent);
  if (mine.length === 0) return null;
  return (
    <ul className="flex flex-col gap-1" data-testid="pane-problems">
      {mine.map((p, i) => {
        const joined = joinPath(p.path);
        const flashing = flash?.section === section && flash.path === joined;
        return (
          <li
            key={i}
            data-flash={flashing ? "true" : undefined}
            className={`rounded px-2 py-1 text-sm ${flashing ? "outline-2 outline-amber-400" : ""}`}
          >
            <code className="text-red-300">{joined}</code> <span className="text-zinc-300">{p.message}</span>
          </li>
        );
      })}
    </ul>
  );
}
