// The one screen of the client: header, the main area (watch banner,
// transcript, activity, composer), the side panels, the settings drawer and
// the notice line, for the desktop and the phone layout. It owns the
// client-wide switches and derives what the views read from the snapshot.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { AppStateJson, InboundMessage } from "../wire";
import { focusView } from "../panels/focus";
import { panelModel, panelTabs, shellFlags, type PanelId } from "../panels/model";
import { AgentsPanel, BashPanel, FilesPanel, SessionPanel, TasksPanel, TodoPanel, type RosterAgent } from "../panels/Panels";
import { PanelSheet, SideDrawer } from "../panels/Drawer";
import { useBackAction } from "../pickers/backStack";
import { ActivityBox, Header, PhoneActivity, WatchBanner } from "../panels/Header";
import { ROLE_GLYPH, contentOf, type ChatRow } from "../panels/rows";
import type { Scope } from "../panels/derive";
import { ShellContext, type ShellApi } from "./context";
import { shellKind, type ShellKind } from "./environment";
import { useFocusMode, useLayout, useNotifications, useRunningIndicator, useTheme } from "./hooks";
import { useEdition } from "./index";
import { UpdateBanner } from "./UpdateBanner";
import type { WelcomeState } from "../connection/snapshot";

/** The connection hook's view as the shell reads it. */
export interface ShellConnection {
  status: string; // "connected" once the session is ready
  convo: string | null;
  state: AppStateJson | null;
  error?: string | null;
  /** The server has no local profile to attach to. */
  noLocal?: boolean;
  send?: (message: InboundMessage) => void;
}

export interface TranscriptSlotProps {
  /** The rows to show: in scope, and through focus mode when it applies. */
  rows: ChatRow[];
  /** Changes when the transcript should start again at the bottom (use it as the key). */
  resetKey: string;
  layout: "phone" | "desktop";
  /** The side drawer covers the right edge. */
  drawerOpen: boolean;
  /** The welcome data while the chat has no messages at all, else undefined. */
  welcome?: WelcomeState;
  /** The watched scope's label, null for the whole conversation. */
  scopeLabel: string | null;
}

/** The views of other parts of the client, mounted where the shell places them. */
export interface ShellSlots {
  transcript?: (props: TranscriptSlotProps) => ReactNode;
  emptyState?: ReactNode;
  /** `watchedRole`: the scope's label while a scope other than the whole conversation is watched. */
  composer?: (props: { layout: "phone" | "desktop"; watchedRole: string | null; clearWatch: () => void }) => ReactNode;
  /** Selection chip, conversation picker and working-folder button. */
  pickers?: ReactNode;
  bottomBar?: ReactNode;
  /** The phone's directory panel; `close` closes the panels. */
  directory?: (close: () => void) => ReactNode;
  /** The desktop window's conversation tabs, under the header. */
  tabStrip?: ReactNode;
  /** Page-wide warnings under the header (the cloud's trust error). */
  banner?: ReactNode;
  /** The mobile shell's chat header, in place of the header, with the panels button's state. */
  chatHeader?: (panels: PanelsButton | null) => ReactNode;
  /** Above the whole screen (the phone's chat list). */
  overlay?: ReactNode;
  /**
   * The settings drawer; `cloudFocus` grows each time something asks for the cloud pane.
   * `close` asks the view's `closeGuard` question (unsaved work) before it closes.
   */
  settings?: (props: {
    close: () => void;
    closeGuard: (guard: (() => boolean) | null) => void;
    cloudFocus: number;
    shell: ShellKind;
    edition: string;
  }) => ReactNode;
  /** Wraps the main area (the composer's drop zone for files). */
  mainArea?: (children: ReactNode) => ReactNode;
}

export type PanelsButton = { badge: number; open: boolean; toggle: () => void };

const NOTICE_MS = 4000;

function roster(state: AppStateJson | null): RosterAgent | null {
  if (!state) return null;
  const { profile, agent } = state.selection;
  const found = state.catalog.find((p) => p.name === profile)?.agents.find((a) => a.name === agent);
  return found ? { name: found.name, model: found.model, subagents: found.subagents } : null;
}

/** Until the transcript view is mounted: each row as plain text. */
function PlainTranscript({ rows }: { rows: ChatRow[] }) {
  return (
    <ol className="min-h-0 flex-1 space-y-2 overflow-auto p-4">
      {rows.map((row, i) => (
        <li key={i} data-testid="chat-row" data-role={row.role} className="whitespace-pre-wrap text-sm text-zinc-300">
          <span className="mr-2 text-zinc-500">{ROLE_GLYPH[row.role] ?? "•"}</span>
          {contentOf(row) || row.tool_name || row.role}
        </li>
      ))}
    </ol>
  );
}

// Without a local profile and without cloud machines to switch to.
function NoMachines({ openCloud }: { openCloud: () => void }) {
  return (
    <div data-testid="no-machines" className="flex h-full flex-col items-center justify-center gap-3 text-sm text-zinc-400">
      <p>No machines yet. Connect one in Settings → Cloud.</p>
      <button className="rounded bg-zinc-800 px-3 py-1 text-zinc-200 hover:bg-zinc-700" onClick={openCloud}>
        Open Cloud settings
      </button>
    </div>
  );
}

export interface AppShellProps {
  connection: ShellConnection;
  slots?: ShellSlots;
  /** A notice raised by a view that keeps its own (shown like the shell's). */
  notice?: string | null;
}

export function AppShell({ connection, slots = {}, notice: outsideNotice = null }: AppShellProps) {
  const shell = useMemo(shellKind, []);
  const layout = useLayout(shell);
  const phone = layout === "phone";
  const edition = useEdition();
  const state = connection.state;
  const { theme, toggleTheme } = useTheme(shell);
  const { focus, toggleFocus } = useFocusMode();
  const running = state?.is_running ?? false;
  const working = running && !state?.command_running;
  const notifications = useNotifications(shell, running);
  useRunningIndicator(running);

  const [scope, setScope] = useState<Scope>("global");
  const [openPanel, setOpenPanel] = useState<PanelId | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [cloudFocus, setCloudFocus] = useState(0);
  // Every way out of the settings (its button, Escape, Ctrl+, and the back
  // action) asks the view first, which asks the user when work is unsaved.
  const settingsGuard = useRef<(() => boolean) | null>(null);
  const closeGuard = useCallback((guard: (() => boolean) | null) => {
    settingsGuard.current = guard;
  }, []);
  const closeSettings = useCallback(() => {
    if (settingsGuard.current && !settingsGuard.current()) return;
    settingsGuard.current = null;
    setSettingsOpen(false);
  }, []);
  const [notice, setNotice] = useState<{ text: string; n: number } | null>(null);
  // The back action closes the panels or the settings before it leaves the page.
  useBackAction(openPanel !== null, () => setOpenPanel(null));
  useBackAction(settingsOpen, closeSettings);
  const settingsOpenRef = useRef(settingsOpen);
  settingsOpenRef.current = settingsOpen;

  const notify = useCallback((text: string) => setNotice((old) => ({ text, n: (old?.n ?? 0) + 1 })), []);
  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  const m = useMemo(() => panelModel(state, scope), [state, scope]);
  const { visible, shownCwd, settingsEnabled } = useMemo(() => shellFlags(state, edition), [state, edition]);

  const tabs = panelTabs(m, { phone, visible, edition, showDirectory: shownCwd !== null });
  useEffect(() => {
    if (openPanel !== null && !tabs.some((t) => t.id === openPanel)) setOpenPanel(tabs[0]?.id ?? null);
  }, [openPanel, tabs]);

  const openSettings = useCallback((pane?: string) => {
    setSettingsOpen(true);
    if (pane === "cloud") setCloudFocus((n) => n + 1);
  }, []);
  useEffect(() => {
    const cloud = () => openSettings("cloud");
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key === "," && settingsEnabled) {
        e.preventDefault();
        if (settingsOpenRef.current) closeSettings();
        else setSettingsOpen(true);
      } else if (e.key === "Escape" && settingsOpenRef.current) {
        closeSettings();
      }
    };
    window.addEventListener("corvane:open-cloud-settings", cloud);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("corvane:open-cloud-settings", cloud);
      window.removeEventListener("keydown", key);
    };
  }, [openSettings, settingsEnabled, closeSettings]);

  // The rows shown, and when the transcript starts again at the bottom.
  const focused = focus && scope === "global";
  const view = useMemo(() => focusView(m.scopedRows, working), [m.scopedRows, working]);
  const shown = focused ? view.rows : m.scopedRows;
  const generation = useRef({ count: 0, n: 0 });
  if (shown.length < generation.current.count) generation.current.n += 1;
  generation.current.count = shown.length;
  const resetKey = `${connection.convo ?? ""}|${scope}|${focused}|${generation.current.n}`;

  const send = connection.send;
  const stop = useCallback(() => send?.({ type: "stop" }), [send]);

  const api: ShellApi = {
    shell,
    layout,
    notify,
    scope,
    setScope,
    focus,
    toggleFocus,
    theme,
    toggleTheme,
    notifications,
    openSettings,
  };

  const renderPanel = (id: PanelId): ReactNode => {
    switch (id) {
      case "directory":
        return slots.directory?.(() => setOpenPanel(null)) ?? <p className="font-mono text-xs text-zinc-400">{shownCwd}</p>;
      case "session":
        return <SessionPanel m={m} layout={layout} />;
      case "todo":
        return <TodoPanel m={m} layout={layout} />;
      case "files":
        return <FilesPanel m={m} layout={layout} />;
      case "tasks":
        return <TasksPanel m={m} layout={layout} />;
      case "bash":
        return <BashPanel m={m} layout={layout} />;
      case "agents":
        return <AgentsPanel m={m} layout={layout} roster={roster(state)} setScope={setScope} onChosen={phone ? () => setOpenPanel(null) : undefined} />;
    }
  };

  const phoneBadge = (visible("tasks") ? m.runningTasks : 0) + (visible("todo") ? m.todoCount.open : 0);
  const togglePanels = () => setOpenPanel((p) => (p === null ? (tabs.find((t) => t.id !== "directory")?.id ?? tabs[0]?.id ?? null) : null));
  const hasTranscript = m.rows.length > 0;
  const panelsButton = tabs.length > 0 ? { badge: phone ? phoneBadge : 0, open: openPanel !== null, toggle: togglePanels } : null;

  return (
    <ShellContext.Provider value={api}>
      <div className="flex h-dvh flex-col" data-shell={shell}>
        {shell !== "mobile" && (
          <Header
            layout={layout}
            m={m}
            running={running}
            stopPending={state?.stop_pending ?? false}
            statusMessage={state?.status_message ?? null}
            connected={connection.status === "connected"}
            convo={connection.convo}
            pickers={slots.pickers}
            panelsButton={panelsButton}
            focus={focus}
            toggleFocus={toggleFocus}
            theme={theme}
            toggleTheme={toggleTheme}
            notifications={notifications}
            settings={settingsEnabled ? () => openSettings() : null}
          />
        )}
        {shell === "mobile" && slots.chatHeader?.(panelsButton)}
        <UpdateBanner />
        {slots.banner}
        {slots.tabStrip}
        {connection.error && (
          <div role="alert" data-testid="connection-error" className="border-b border-red-900 bg-red-950 px-4 py-1 text-sm text-red-200">
            {connection.error}
          </div>
        )}
        <div className="flex min-h-0 flex-1">
          <main className="flex min-w-0 flex-1 flex-col">
            {(slots.mainArea ?? ((c: ReactNode) => c))(
              <>
                {scope !== "global" && <WatchBanner label={m.scopeLabel} count={m.scopedRows.length} clear={() => setScope("global")} />}
                <div className="flex min-h-0 flex-1 flex-col overflow-hidden" data-testid="transcript-area" data-rows={hasTranscript ? shown.length : 0}>
                  {connection.noLocal ? (
                    <NoMachines openCloud={() => openSettings("cloud")} />
                  ) : slots.transcript ? (
                    slots.transcript({
                      rows: shown,
                      resetKey,
                      layout,
                      drawerOpen: !phone && openPanel !== null,
                      welcome: hasTranscript ? undefined : (state?.welcome ?? undefined),
                      scopeLabel: scope === "global" ? null : m.scopeLabel,
                    })
                  ) : hasTranscript ? (
                    <PlainTranscript rows={shown} />
                  ) : (
                    (slots.emptyState ?? null)
                  )}
                </div>
                {phone ? (
                  <PhoneActivity working={working} current={view.activity} m={m} cwd={shownCwd} open={(id) => setOpenPanel(id)} />
                ) : (
                  focused && working && <ActivityBox row={view.activity} />
                )}
                {slots.composer?.({ layout, watchedRole: scope === "global" ? null : m.scopeLabel, clearWatch: () => setScope("global") })}
                {shell !== "mobile" && slots.bottomBar}
              </>,
            )}
          </main>
          {!phone && <SideDrawer tabs={tabs} open={openPanel} setOpen={setOpenPanel} render={renderPanel} escapeCloses={!settingsOpen} />}
        </div>
        {phone && <PanelSheet tabs={tabs} open={openPanel} setOpen={setOpenPanel} render={renderPanel} working={running} onStop={stop} />}
        {slots.overlay}
        {settingsOpen && slots.settings?.({ close: closeSettings, closeGuard, cloudFocus, shell, edition })}
        {(notice || outsideNotice) && (
          <div role="status" data-testid="notice" className="fixed bottom-20 left-1/2 z-50 -translate-x-1/2 rounded bg-zinc-800 px-3 py-1.5 text-sm text-zinc-100 shadow">
            {notice?.text ?? outsideNotice}
          </div>
        )}
      </div>
    </ShellContext.Provider>
  );
}
