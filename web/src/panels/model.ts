// Everything the header, the activity line and the panels read, derived
// once per snapshot and scope.
import {
  filesTouched,
  flattenTree,
  isOpen,
  rolesThatRan,
  rowsInScope,
  scopeLabel,
  subAgentRuns,
  todoTree,
  type RoleEntry,
  type Run,
  type Scope,
  type TodoNode,
  type TouchedFile,
} from "./derive";
import type { AppStateJson } from "../wire";
import { chatRows, subAgentOf, type ChatRow } from "./rows";
import {
  figures,
  readBackground,
  readBashPanel,
  readContext,
  readStats,
  readSubAgent,
  type BackgroundProcess,
  type BashPanel,
  type ContextUse,
  type Figures,
  type Stats,
  type SubAgentState,
} from "./snapshot";

export type PanelId = "directory" | "session" | "todo" | "files" | "tasks" | "bash" | "agents";

export interface PanelModel {
  rows: ChatRow[];
  runs: Run[];
  roles: RoleEntry[];
  scope: Scope;
  scopeLabel: string;
  scopedRows: ChatRow[];
  files: TouchedFile[];
  tree: TodoNode[];
  /** done: all items but the open ones; completed: those marked completed. */
  todoCount: { done: number; completed: number; open: number; total: number };
  stats: Stats;
  figures: Figures;
  context: ContextUse;
  background: BackgroundProcess[];
  runningTasks: number;
  bash: BashPanel;
  subAgent: SubAgentState | null;
  version: string | null;
  /** Chat rows per stats lane: "orchestrator" or a role. */
  rowsPerLane: Map<string, number>;
}

export function panelModel(state: AppStateJson | null, scope: Scope): PanelModel {
  const rows = chatRows(state);
  const runs = subAgentRuns(rows);
  const scopedRows = rowsInScope(rows, scope, runs);
  const tree = todoTree(rows, scope);
  const all = flattenTree(tree);
  const open = all.filter(isOpen).length;
  const stats = readStats(state);
  const background = readBackground(state);
  const rowsPerLane = new Map<string, number>();
  for (const row of rows) {
    const lane = subAgentOf(row) ?? "orchestrator";
    rowsPerLane.set(lane, (rowsPerLane.get(lane) ?? 0) + 1);
  }
  return {
    rows,
    runs,
    roles: rolesThatRan(runs),
    scope,
    scopeLabel: scopeLabel(scope, runs),
    scopedRows,
    files: filesTouched(scopedRows),
    tree,
    todoCount: { done: all.length - open, completed: all.filter((t) => t.status === "completed").length, open, total: all.length },
    stats,
    figures: figures(stats, scope),
    context: readContext(state),
    background,
    runningTasks: background.filter((p) => p.running).length,
    bash: readBashPanel(state),
    subAgent: readSubAgent(state),
    version: state?.welcome?.corvane_version ?? null,
    rowsPerLane,
  };
}

export interface PanelTab {
  id: PanelId;
  label: string;
  icon: string;
  badge: number;
}

/**
 * The panels in their fixed order, those the snapshot lets show. The bash
 * panel is left out in the "local" edition; the directory panel exists on
 * the phone only, when a working folder is shown.
 */
export function panelTabs(
  m: PanelModel,
  opts: { phone: boolean; visible: (id: string) => boolean; edition: string; showDirectory: boolean },
): PanelTab[] {
  const tabs: PanelTab[] = [
    { id: "directory", label: "Directory", icon: "📁", badge: 0 },
    { id: "session", label: "Session", icon: "📊", badge: 0 },
    { id: "todo", label: "Todo", icon: "☑", badge: opts.phone ? m.todoCount.open : m.todoCount.total },
    { id: "files", label: "Files", icon: "📄", badge: m.files.length },
    { id: "tasks", label: "Tasks", icon: "⏳", badge: m.runningTasks },
    { id: "bash", label: "Bash", icon: "▶", badge: !opts.phone && m.bash.kind === "running" ? 1 : 0 },
    { id: "agents", label: "Agents", icon: "🧩", badge: m.runs.length },
  ];
  return tabs.filter((t) => {
    if (t.id === "directory") return opts.phone && opts.showDirectory;
    if (t.id === "bash" && opts.edition === "local") return false;
    return opts.visible(t.id);
  });
}

export interface ShellFlags {
  /** Whether the snapshot lets a panel (or the settings) show: all when it names none. */
  visible: (id: string) => boolean;
  /** The working folder to show, or null. */
  shownCwd: string | null;
  settingsEnabled: boolean;
}

/**
 * The switches the snapshot sets for the shell. In the "local" edition the
 * working folder is shown only for a remote profile.
 */
export function shellFlags(state: AppStateJson | null, edition: string): ShellFlags {
  const tabs = state?.visible_tabs ? new Set(state.visible_tabs) : null;
  const visible = (id: string) => tabs === null || tabs.has(id);
  const cwd = state?.welcome?.cwd ?? "";
  const selected = state?.selection.profile;
  const remote = state?.catalog.some((p) => p.name === selected && p.origin === "remote") ?? false;
  const shownCwd = cwd !== "" && visible("directory") && (edition !== "local" || remote) ? cwd : null;
  return { visible, shownCwd, settingsEnabled: (state?.settings_available ?? true) && visible("settings") };
}
