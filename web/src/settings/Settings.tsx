// The settings view: scope header, navigation, problem panel with its jump
// to the failing field, the pane, the restart banner, the save bar and the
// diff window. Its data and operations live in SettingsEditor; where the
// view stands lives in useSettingsNav. It is a modal view: the focus stays
// inside until it closes, and closing it with unsaved work asks first.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent, type Ref, type RefObject } from "react";
import { settingsApi, isValidateOk, type ConfigError, type SettingsApi, type SettingsMeta } from "./api";
import { SettingsContext, type SettingsCtx } from "./context";
import { DiffWindow } from "./DiffWindow";
import { SettingsEditor, VALIDATE_DELAY_MS } from "./editor";
import { navGroups, SECTION_LABELS, sectionsWithProblems, shownSection } from "./nav";
import { PANES } from "./paneRegistry";
import { ProblemPanel, PaneProblems } from "./ProblemPanel";
import { ProfilesSection } from "./panes/ProfilesSection";
import { RestartBanner, SaveBar } from "./SaveBar";
import type { Section } from "./sections";
import { shellKind, useEdition } from "../shell";
import type { ShellKind } from "./shellFacts";
import { normalisedSaved } from "./store";
import { Toasts, useToast } from "./toast";
import { useSettingsNav } from "./useSettingsNav";
import { mapKeys } from "./yamlDoc";
import { Icon } from "../ui/Icon";
import { Notice } from "../ui/Notice";

export { paneProblems } from "./ProblemPanel";

export interface SettingsProps {
  convo: string | null;
  /** Leaves the view; the caller asks `closeGuard`'s question first. */
  onClose: () => void;
  /** Told the question to ask before the view may close (null when it closes freely). */
  closeGuard?: (guard: (() => boolean) | null) => void;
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
export const DISCARD_QUESTION = "Settings has unsaved changes. Close it and discard them?";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 && !el.closest("[inert]"));
}

/** Tab and Shift+Tab go round inside the view. */
function keepTabInside(e: KeyboardEvent<HTMLDivElement>) {
  if (e.key !== "Tab") return;
  const all = focusables(e.currentTarget);
  if (all.length === 0) return;
  const first = all[0];
  const last = all[all.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === e.currentTarget)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && at === last) {
    e.preventDefault();
    first.focus();
  }
}

/** Focus moves into the view when it opens, is brought back when it strays and returns when the view closes. */
function useModalFocus(root: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    root.current?.focus();
    const stray = (e: FocusEvent) => {
      const el = root.current;
      if (el && e.target instanceof Node && !el.contains(e.target)) el.focus();
    };
    document.addEventListener("focusin", stray);
    return () => {
      document.removeEventListener("focusin", stray);
      if (before?.isConnected) before.focus();
    };
  }, [root]);
}

export function Settings(props: SettingsProps) {
  const { convo, onClose, closeGuard, activeProfile = null, cloudFocus = 0, leaving = false, rootRef, cloudAvailable = false } = props;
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
  const [diffOpen, setDiffOpen] = useState(false);
  const edition = props.edition ?? pageEdition;
  const nav = useSettingsNav(editor, st.draftDoc, { focus: cloudFocus, available: cloudAvailable });
  const titleId = useId();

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

  const needGlobal = scope === "repo" && ["providers", "mcps", "general"].includes(nav.section) && !editor.loaded.global;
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

  // Unsaved work in either scope is never dropped without asking: not on
  // closing the view, not on leaving the page.
  const unsaved = store.isDirty("global") || store.isDirty("repo");
  useEffect(() => {
    closeGuard?.(unsaved ? () => window.confirm(DISCARD_QUESTION) : null);
    if (!unsaved) return;
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, [unsaved, closeGuard]);
  useEffect(() => () => closeGuard?.(null), [closeGuard]);

  const root = useRef<HTMLDivElement | null>(null);
  const setRoot = useCallback(
    (el: HTMLDivElement | null) => {
      root.current = el;
      if (typeof rootRef === "function") rootRef(el);
      else if (rootRef) (rootRef as RefObject<HTMLDivElement | null>).current = el;
    },
    [rootRef],
  );
  useModalFocus(root);

  const problems: ConfigError[] = st.validate && !isValidateOk(st.validate) ? st.validate.errors : [];
  const scopeProblems = problems.filter((p) => p.file === scope);
  const withProblems = sectionsWithProblems(scopeProblems);
  const profileNames = mapKeys(st.draftDoc, ["profiles"]);
  const { profile: selProfile, agent: selAgent, flash } = nav;
  const shown = shownSection(nav.section, edition, cloudAvailable);

  const paneRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (nav.jumps === 0) return;
    const pane = paneRef.current;
    const target = pane?.querySelector('[data-flash="true"]') ?? pane?.querySelector('[data-invalid="true"]');
    target?.scrollIntoView({ block: "center" });
  }, [nav.jumps]);

  const ctx: SettingsCtx = {
    scope,
    meta,
    doc: st.draftDoc,
    globalDoc: store.stateOf("global").draftDoc,
    edit: editor.edit,
    errors: scopeProblems,
    switchToGlobal: () => nav.switchScope("global"),
    mutate: editor.mutate,
    setRaw: editor.setRaw,
    editor,
    convo,
    edition,
    shell,
    flash: flash?.path ?? null,
    draftVersion: ed.draftVersion,
  };

  const pathOf = (s: "global" | "repo") => (s === "global" ? meta?.global_path || DEFAULT_GLOBAL_PATH : meta?.repo_path || DEFAULT_REPO_PATH);
  const path = pathOf(scope);
  const Pane = PANES[shown];
  const groups = navGroups(edition, cloudAvailable);

  return (
    <SettingsContext.Provider value={ctx}>
      <div
        ref={setRoot}
        inert={leaving}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid="settings-view"
        className="fixed inset-0 z-40 flex flex-col bg-zinc-950 text-zinc-200 outline-none"
        onKeyDown={keepTabInside}
      >
        <header className="flex flex-wrap items-center gap-x-4 gap-y-2 border-b border-zinc-800 px-4 py-2">
          <button type="button" className="text-sm text-zinc-400 hover:text-white" onClick={onClose}>
            <Icon name="arrowLeft" text="←" /> Back to chat
          </button>
          <h1 id={titleId} className="text-lg font-semibold">
            Settings
          </h1>
          <div role="group" aria-label="Scope" className="flex min-w-0 max-w-full gap-1 max-[800px]:w-full">
            {(["global", "repo"] as const).map((s) => (
              <button
                key={s}
                type="button"
                aria-pressed={scope === s}
                title={pathOf(s)}
                className={`flex min-w-0 flex-col rounded px-3 py-1 text-left text-sm max-[800px]:flex-1 ${scope === s ? "bg-sky-800 text-white" : "bg-zinc-900 text-zinc-300"}`}
                onClick={() => nav.switchScope(s)}
              >
                <span>{s === "global" ? "Global" : "This repo"}</span>
                <span className={`block max-w-full truncate font-mono text-[10px] ${scope === s ? "text-sky-100" : "text-zinc-400"}`}>{pathOf(s)}</span>
              </button>
            ))}
          </div>
          <kbd className="ml-auto rounded bg-zinc-800 px-2 text-xs text-zinc-400 max-[800px]:hidden">Ctrl ,</kbd>
        </header>

        {meta?.needs_setup && (
          <div className="bg-amber-900/40 px-4 py-2 text-sm text-amber-200"><Icon name="warning" text="⚠" /> Corvane isn't configured yet — no provider or model is set up.</div>
        )}
        {scope === "repo" && (
          <div className="bg-sky-950/60 px-4 py-2 text-sm text-sky-200">
            <Icon name="folder" text="📁" /> The repo file may only contain profiles:. Repo profiles are listed first and the first one is the default for
            conversations started here. A repo profile with the same name as a global one replaces it entirely (no merge).
          </div>
        )}
        <ProblemPanel problems={problems} scope={scope} saveFailed={ed.saveFailed} onFix={nav.fix} />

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
                        onClick={() => nav.selectSection(it.id)}
                      >
                        <span>
                          {it.label}
                          {readOnly && (
                            <>
                              {" "}
                              <Icon name="lock" text="🔒" />
                            </>
                          )}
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
                          onClick={() => nav.select(selProfile, null)}
                        >
                          {selProfile}
                        </button>
                      )}
                      {it.id === "profiles" && selProfile && selAgent && (
                        <button
                          type="button"
                          className="block w-full truncate rounded py-0.5 pl-10 text-left text-xs text-zinc-400 hover:text-white"
                          onClick={() => nav.select(selProfile, selAgent)}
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
              onSection={nav.selectSection}
              onProfile={nav.select}
            />
            <h2 className="text-xl font-semibold">
              {SECTION_LABELS[shown]}
              {shown === "profiles" && profileNames.length > 0 && <span className="ml-2 text-sm text-zinc-500">{profileNames.length}</span>}
            </h2>
            {st.rewriteWarning && shown !== "raw" && shown !== "system" && (
              <Notice tone="warn">Form edits rewrite the file in normalized YAML — comments and anchors are lost.</Notice>
            )}
            {shown === "profiles" ? (
              <ProfilesSection
                profile={selProfile}
                agent={selAgent}
                activeProfile={activeProfile}
                onSelect={nav.select}
                onCopyToRepo={async (name, entry) => {
                  const target = await editor.copyToRepo(name, entry);
                  if (target !== null) {
                    nav.clearFlash();
                    nav.select(target, null);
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

        <footer className="relative border-t border-zinc-800">
          {/* Toasts sit just above the footer, so they never cover the save bar. */}
          <Toasts className="absolute right-4 bottom-full mb-2" />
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
        {diffOpen && <DiffWindow oldText={normalisedSaved(st)} newText={store.draftText(scope)} path={path} onClose={() => setDiffOpen(false)} />}
      </div>
    </SettingsContext.Provider>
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
