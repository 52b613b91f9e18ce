// The settings view: scope header, navigation, problem panel with its jump
// to the failing field, the pane, the restart banner, the save bar and the
// diff window. Its data and operations live in SettingsEditor.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type Ref } from "react";
import { settingsApi, isValidateOk, type ConfigError, type Scope, type SettingsApi, type SettingsMeta } from "./api";
import { SettingsContext, type SettingsCtx } from "./context";
import { unifiedDiff } from "./diff";
import { SettingsEditor, VALIDATE_DELAY_MS } from "./editor";
import { navGroups, plural, SECTION_LABELS, sectionsWithProblems, shownSection } from "./nav";
import { PANES } from "./paneRegistry";
import { ProfilesSection } from "./panes/ProfilesSection";
import { sectionOfPath, type Section } from "./sections";
import { requestDesktopRestart, shellKind, useEdition } from "../shell";
import { MOBILE_RESTART_URL, type ShellKind } from "./shellFacts";
import { normalisedSaved } from "./store";
import { useToast } from "./toast";
import { joinPath, mapKeys } from "./yamlDoc";

export interface SettingsProps {
  convo: string | null;
  onClose: () => void;
  activeProfile?: string | null;
  /** Raised by the app shell when something asks for the Cloud pane. */
  cloudFocus?: number;
  /** The view is animating out and takes no input. */
  leaving?: boolean;
  rootRef?: Ref<HTMLDivElement>;
  /** The edition; the page-wide one when not given. */
  edition?: string;
  /** The shell kind; the page's own when not given. */
  shell?: ShellKind;
  cloudAvailable?: boolean;
  /** The route client; tests pass a fake. */
  api?: SettingsApi;
}

export const DEFAULT_GLOBAL_PATH = "~/.config/corvane/config.yaml";
export const DEFAULT_REPO_PATH = ".corvane/config.yaml";
const FLASH_MS = 1600;
const NO_CHANGES = "(no textual changes in the generated YAML — e.g. UI-only state)";

interface Flash {
  section: Section;
  path: string;
}

export function Settings(props: SettingsProps) {
  const { convo, onClose, activeProfile = null, cloudFocus = 0, leaving = false, rootRef, cloudAvailable = false } = props;
  const shell = props.shell ?? shellKind();
  const pageEdition = useEdition();
  const { toast } = useToast();
  const toastRef = useRef(toast);
  toastRef.current = toast;
  const [editor] = useState(() => new SettingsEditor(props.api ?? settingsApi, (t, k) => toastRef.current(t, k), convo));
  editor.convo = convo;
  useSyncExternalStore(editor.subscribe, editor.getRevision);
  const store = editor.store;
  const scope = store.current;
  const st = store.state();
  const ed = editor.state;

  const [meta, setMeta] = useState<SettingsMeta | null>(null);
  const [section, setSection] = useState<Section>("profiles");
  const [profile, setProfile] = useState<string | null>(null);
  const [agent, setAgent] = useState<string | null>(null);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [jumps, setJumps] = useState(0);
  const [diffOpen, setDiffOpen] = useState(false);
  const edition = props.edition ?? pageEdition;

  // The snapshot, anew for every conversation.
  useEffect(() => {
    let live = true;
    editor.convo = convo;
    (props.api ?? settingsApi)
      .getSettings(convo)
      .then((m) => live && setMeta(m))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [convo, editor, props.api]);

  const loadedCurrent = editor.loaded[scope];
  useEffect(() => {
    if (loadedCurrent) return;
    let live = true;
    void editor.load(scope, "Failed to load the config file", () => live);
    return () => {
      live = false;
    };
  }, [scope, loadedCurrent, editor]);

  const needGlobal = scope === "repo" && ["providers", "mcps", "general"].includes(section) && !editor.loaded.global;
  useEffect(() => {
    if (!needGlobal) return;
    let live = true;
    void editor.load("global", "Failed to load the global config", () => live);
    return () => {
      live = false;
    };
  }, [needGlobal, editor]);

  // The draft is checked 400 ms after its last change.
  const dirty = store.isDirty(scope);
  useEffect(() => {
    if (!dirty) return;
    const timer = setTimeout(() => void editor.validate(scope), VALIDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [dirty, ed.draftVersion, scope, editor]);

  useEffect(() => {
    if (cloudFocus > 0 && cloudAvailable) setSection("cloud");
  }, [cloudFocus, cloudAvailable]);

  const switchScope = useCallback(
    (s: Scope) => {
      editor.switchScope(s);
      setFlash(null);
      setProfile(null);
      setAgent(null);
    },
    [editor],
  );

  const problems: ConfigError[] = st.validate && !isValidateOk(st.validate) ? st.validate.errors : [];
  const scopeProblems = problems.filter((p) => p.file === scope);
  const withProblems = sectionsWithProblems(scopeProblems);

  const profileNames = mapKeys(st.draftDoc, ["profiles"]);
  const selProfile = profile && profileNames.includes(profile) ? profile : null;
  const selAgent = selProfile && agent && mapKeys(st.draftDoc, ["profiles", selProfile, "agents"]).includes(agent) ? agent : null;
  const shown = shownSection(section, edition, cloudAvailable);

  const fix = (p: ConfigError) => {
    const loc = sectionOfPath(p.path);
    if (p.file !== scope) switchScope(p.file);
    setSection(loc.section);
    setProfile(loc.section === "profiles" ? (loc.profile ?? null) : null);
    setAgent(loc.section === "profiles" ? (loc.agent ?? null) : null);
    const mark = { section: loc.section, path: joinPath(p.path) };
    setFlash(mark);
    setJumps((j) => j + 1);
    setTimeout(() => setFlash((f) => (f === mark ? null : f)), FLASH_MS);
  };

  const paneRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (jumps === 0) return;
    const root = paneRef.current;
    const target = root?.querySelector('[data-flash="true"]') ?? root?.querySelector('[data-invalid="true"]');
    target?.scrollIntoView({ block: "center" });
  }, [jumps]);

  const ctx: SettingsCtx = {
    scope,
    meta,
    doc: st.draftDoc,
    globalDoc: store.stateOf("global").draftDoc,
    edit: editor.edit,
    errors: scopeProblems,
    switchToGlobal: () => switchScope("global"),
    mutate: editor.mutate,
    setRaw: editor.setRaw,
    editor,
    convo,
    edition,
    shell,
    flash: flash?.path ?? null,
    draftVersion: ed.draftVersion,
  };

  const selectSection = (s: Section) => {
    setSection(s);
    if (s === "profiles") {
      setProfile(null);
      setAgent(null);
    }
  };

  const path = scope === "global" ? meta?.global_path || DEFAULT_GLOBAL_PATH : meta?.repo_path || DEFAULT_REPO_PATH;
  const Pane = PANES[shown];
  const groups = navGroups(edition, cloudAvailable);

  return (
    <SettingsContext.Provider value={ctx}>
      <div
        ref={rootRef}
        inert={leaving}
        data-testid="settings"
        className="fixed inset-0 z-40 flex flex-col bg-zinc-950 text-zinc-200"
      >
        <header className="flex flex-wrap items-center gap-4 border-b border-zinc-800 px-4 py-2">
          <button type="button" className="text-sm text-zinc-400 hover:text-white" onClick={onClose}>
            ← Back to chat
          </button>
          <h1 className="text-lg font-semibold">Settings</h1>
          <div role="group" aria-label="Scope" className="flex gap-1">
            {(["global", "repo"] as const).map((s) => (
              <button
                key={s}
                type="button"
                aria-pressed={scope === s}
                className={`flex flex-col rounded px-3 py-1 text-left text-sm ${scope === s ? "bg-sky-800 text-white" : "bg-zinc-900 text-zinc-300"}`}
                onClick={() => switchScope(s)}
              >
                <span>{s === "global" ? "Global" : "This repo"}</span>
                <span className={`font-mono text-[10px] ${scope === s ? "text-sky-100" : "text-zinc-400"}`}>
                  {s === "global" ? meta?.global_path || DEFAULT_GLOBAL_PATH : meta?.repo_path || DEFAULT_REPO_PATH}
                </span>
              </button>
            ))}
          </div>
          <kbd className="ml-auto rounded bg-zinc-800 px-2 text-xs text-zinc-400">Ctrl ,</kbd>
        </header>

        {meta?.needs_setup && (
          <div className="bg-amber-900/40 px-4 py-2 text-sm text-amber-200">⚠ Corvane isn't configured yet — no provider or model is set up.</div>
        )}
        {scope === "repo" && (
          <div className="bg-sky-950/60 px-4 py-2 text-sm text-sky-200">
            📁 The repo file may only contain profiles:. Repo profiles are listed first and the first one is the default for conversations
            started here. A repo profile with the same name as a global one replaces it entirely (no merge).
          </div>
        )}
        <ProblemPanel problems={problems} scope={scope} saveFailed={ed.saveFailed} onFix={fix} />

        <div className="flex min-h-0 flex-1">
          <nav className="w-56 flex-none overflow-auto border-r border-zinc-800 p-3 max-[800px]:hidden" aria-label="Sections">
            {groups.map((g) => (
              <div key={g.title} className="mb-4">
                <div className="mb-1 text-[10px] font-semibold tracking-wider text-zinc-500">{g.title}</div>
                {g.items.map((it) => {
                  const readOnly = scope === "repo" && it.readOnlyInRepo;
                  const count = it.id === "profiles" ? profileNames.length : 0;
                  return (
                    <div key={it.id}>
                      <button
                        type="button"
                        data-section={it.id}
                        aria-current={shown === it.id ? "page" : undefined}
                        title={readOnly ? "Machine-wide — read-only in repo scope" : undefined}
                        className={`flex w-full items-center justify-between rounded px-2 py-1 text-left text-sm ${
                          shown === it.id ? "bg-zinc-800 text-white" : "text-zinc-300 hover:bg-zinc-900"
                        } ${readOnly ? "opacity-60" : ""}`}
                        onClick={() => selectSection(it.id)}
                      >
                        <span>
                          {it.label}
                          {readOnly && " 🔒"}
                        </span>
                        <span className="flex items-center gap-1">
                          {count > 0 && <span className="text-xs text-zinc-500">{count}</span>}
                          {withProblems.has(it.id) ? (
                            <span title="has validation errors" className="h-2 w-2 rounded-full bg-red-500" />
                          ) : it.dot === "amber" ? (
                            <span title="restart required" className="h-2 w-2 rounded-full bg-amber-400" />
                          ) : it.dot === "blue" ? (
                            <span title="partly restart-required" className="h-2 w-2 rounded-full bg-sky-400" />
                          ) : null}
                        </span>
                      </button>
                      {it.id === "profiles" && selProfile && (
                        <button
                          type="button"
                          className="block w-full truncate rounded py-0.5 pl-6 text-left text-xs text-zinc-400 hover:text-white"
                          onClick={() => {
                            setSection("profiles");
                            setAgent(null);
                          }}
                        >
                          {selProfile}
                        </button>
                      )}
                      {it.id === "profiles" && selProfile && selAgent && (
                        <button
                          type="button"
                          className="block w-full truncate rounded py-0.5 pl-10 text-left text-xs text-zinc-400 hover:text-white"
                          onClick={() => setSection("profiles")}
                        >
                          {selAgent}
                        </button>
                      )}
                    </div>
                  );
                })}
              </div>
            ))}
          </nav>

          <div ref={paneRef} className="flex min-w-0 flex-1 flex-col gap-4 overflow-auto p-4" data-testid="settings-pane" data-section={shown}>
            <NarrowSectionSelect
              groups={groups}
              shown={shown}
              repo={scope === "repo"}
              profile={selProfile}
              agent={selAgent}
              onSection={selectSection}
              onProfile={(p, a) => {
                setSection("profiles");
                setProfile(p);
                setAgent(a);
              }}
            />
            <h2 className="text-xl font-semibold">
              {SECTION_LABELS[shown]}
              {shown === "profiles" && profileNames.length > 0 && <span className="ml-2 text-sm text-zinc-500">{profileNames.length}</span>}
            </h2>
            {st.rewriteWarning && shown !== "raw" && shown !== "system" && (
              <div className="rounded bg-amber-900/30 px-3 py-2 text-sm text-amber-200">
                Form edits rewrite the file in normalized YAML — comments and anchors are lost.
              </div>
            )}
            {shown === "profiles" ? (
              <ProfilesSection
                profile={selProfile}
                agent={selAgent}
                activeProfile={activeProfile}
                onSelect={(p, a) => {
                  setProfile(p);
                  setAgent(a);
                }}
                onCopyToRepo={async (name, entry) => {
                  const target = await editor.copyToRepo(name, entry);
                  if (target !== null) {
                    setFlash(null);
                    setProfile(target);
                    setAgent(null);
                  }
                }}
              />
            ) : Pane ? (
              <Pane />
            ) : null}
            {shown !== "providers" && shown !== "mcps" && (
              <PaneProblems problems={scopeProblems} section={shown} profile={selProfile} agent={selAgent} flash={flash} />
            )}
          </div>
        </div>

        <footer className="border-t border-zinc-800">
          {ed.restartKeys && <RestartBanner keys={ed.restartKeys} shell={shell} edition={edition} onLater={editor.hideRestart} />}
          {dirty && (
            <SaveBar
              scope={scope}
              stale={ed.stale}
              saving={ed.saving}
              rawError={!!st.rawError}
              restart={editor.restartPending(scope)}
              onReload={() => void editor.reload(scope)}
              onDiscard={() => editor.discard(scope)}
              onDiff={() => setDiffOpen(true)}
              onSave={() => void editor.save(scope)}
            />
          )}
        </footer>
        {diffOpen && (
          <DiffWindow
            oldText={normalisedSaved(st)}
            newText={store.draftText(scope)}
            path={path}
            onClose={() => setDiffOpen(false)}
          />
        )}
      </div>
    </SettingsContext.Provider>
  );
}

function ProblemPanel({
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
        {saveFailed ? `✕ Save failed — ${plural(n, "problem")}` : `⚠ ${plural(n, "problem")}`}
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

function PaneProblems({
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

function NarrowSectionSelect({
  groups,
  shown,
  repo,
  profile,
  agent,
  onSection,
  onProfile,
}: {
  groups: ReturnType<typeof navGroups>;
  shown: Section;
  repo: boolean;
  profile: string | null;
  agent: string | null;
  onSection: (s: Section) => void;
  onProfile: (p: string, a: string | null) => void;
}) {
  const value = shown === "profiles" && profile ? (agent ? `agent:${agent}` : `profile:${profile}`) : shown;
  return (
    <select
      aria-label="Section"
      className="rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-sm min-[801px]:hidden"
      value={value}
      onChange={(e) => {
        const v = e.target.value;
        if (v.startsWith("profile:")) onProfile(profile!, null);
        else if (v.startsWith("agent:")) onProfile(profile!, agent);
        else onSection(v as Section);
      }}
    >
      {groups.flatMap((g) => g.items).map((it) => (
        <option key={it.id} value={it.id}>
          {it.label}
          {repo && it.readOnlyInRepo ? " 🔒" : ""}
        </option>
      ))}
      {profile && <option value={`profile:${profile}`}>{`Profiles › ${profile}`}</option>}
      {profile && agent && <option value={`agent:${agent}`}>{`Profiles › ${profile} › ${agent}`}</option>}
    </select>
  );
}

function RestartBanner({ keys, shell, edition, onLater }: { keys: string[]; shell: ShellKind; edition: string; onLater: () => void }) {
  return (
    <div className="flex items-center gap-3 bg-amber-900/40 px-4 py-2 text-sm text-amber-200" data-testid="restart-banner">
      <span>⚠ Some changes are restart-required ({keys.join(", ")}) — they take effect after a restart.</span>
      <span className="ml-auto flex items-center gap-2">
        {shell === "desktop" ? (
          <button
            type="button"
            className="rounded bg-amber-700 px-2 py-0.5 text-white"
            onClick={requestDesktopRestart}
          >
            Restart now
          </button>
        ) : shell === "mobile" && edition === "local" ? (
          <a className="rounded bg-amber-700 px-2 py-0.5 text-white" href={MOBILE_RESTART_URL}>
            Restart now
          </a>
        ) : (
          <span>Restart Corvane to apply.</span>
        )}
        <button type="button" className="rounded bg-zinc-800 px-2 py-0.5" onClick={onLater}>
          Later
        </button>
      </span>
    </div>
  );
}

function SaveBar(props: {
  scope: Scope;
  stale: string | null;
  saving: boolean;
  rawError: boolean;
  restart: boolean;
  onReload: () => void;
  onDiscard: () => void;
  onDiff: () => void;
  onSave: () => void;
}) {
  const blocked = props.saving || props.rawError;
  return (
    <div data-testid="save-bar">
      {props.stale && (
        <div className="flex items-center gap-3 bg-red-900/60 px-4 py-2 text-sm text-red-100" data-testid="stale">
          <span>{props.stale}</span>
          <button type="button" className="ml-auto rounded bg-red-700 px-2 py-0.5" onClick={props.onReload}>
            Reload
          </button>
        </div>
      )}
      <div className="flex items-center gap-3 px-4 py-2 text-sm">
        <span className="text-amber-300">⚠ Unsaved changes</span>
        {props.scope === "repo" && <span className="rounded bg-sky-900 px-2 text-xs">📁 repo</span>}
        <span className="rounded-full bg-zinc-800 px-2 text-xs text-zinc-300">
          {props.restart ? "● restart required" : "● applies on next /new"}
        </span>
        <span className="ml-auto flex gap-2">
          <button type="button" className="rounded bg-zinc-800 px-3 py-1" onClick={props.onDiscard}>
            Discard
          </button>
          <button type="button" className="rounded bg-zinc-800 px-3 py-1" onClick={props.onDiff}>
            View diff
          </button>
          <button
            type="button"
            className="rounded bg-sky-700 px-3 py-1 text-white disabled:opacity-50"
            disabled={blocked}
            title={props.rawError ? "Fix the YAML syntax error first" : undefined}
            onClick={props.onSave}
          >
            {props.saving ? "Saving…" : "Save"}
          </button>
        </span>
      </div>
    </div>
  );
}

function DiffWindow({ oldText, newText, path, onClose }: { oldText: string; newText: string; path: string; onClose: () => void }) {
  const lines = useMemo(() => unifiedDiff(oldText, newText, path), [oldText, newText, path]);
  useEffect(() => {
    // Escape closes the diff before anything else on the page sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-label="Unsaved changes — diff"
        className="flex max-h-[80vh] w-[min(900px,95vw)] flex-col rounded-lg border border-zinc-700 bg-zinc-900"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="flex items-center gap-3 border-b border-zinc-800 px-4 py-2">
          <h3 className="font-semibold">Unsaved changes — diff</h3>
          <span className="font-mono text-xs text-zinc-400">{path}</span>
          <button type="button" className="ml-auto rounded bg-zinc-800 px-2 py-0.5 text-sm" onClick={onClose}>
            Close
          </button>
        </header>
        <pre className="overflow-auto p-4 font-mono text-xs" data-testid="diff">
          {lines === null
            ? NO_CHANGES
            : lines.map((l, i) => (
                <div key={i} className={l.startsWith("+") && !l.startsWith("+++") ? "text-emerald-400" : l.startsWith("-") && !l.startsWith("---") ? "text-red-400" : ""}>
                  {l}
                </div>
              ))}
        </pre>
      </div>
    </div>
  );
}
