// What the side panels show, rebuilt in the client from the chat rows: the
// files touched, the todo list from the `todo` calls, the sub-agent runs,
// the nested todo tree and the scopes a user can watch.
import { isToolCall, subAgentOf, toolArgs, type ChatRow } from "./rows";

// ---- files touched ---------------------------------------------------------

export type FileKind = "created" | "modified" | "read";

export interface TouchedFile {
  path: string;
  edits: number;
  kind: FileKind;
}

const WRITING_TOOLS = new Set(["file_create", "file_str_replace", "file_insert"]);
const FILE_TOOLS = new Set([...WRITING_TOOLS, "file_read"]);

export function filesTouched(rows: readonly ChatRow[]): TouchedFile[] {
  const byPath = new Map<string, { edits: number; created: boolean; modified: boolean }>();
  for (const row of rows) {
    if (row.role !== "toolcall" || !row.tool_name || !FILE_TOOLS.has(row.tool_name)) continue;
    const path = toolArgs(row)?.path;
    if (typeof path !== "string" || path === "") continue;
    let entry = byPath.get(path);
    if (!entry) byPath.set(path, (entry = { edits: 0, created: false, modified: false }));
    if (WRITING_TOOLS.has(row.tool_name)) entry.edits += 1;
    if (row.tool_name === "file_create") entry.created = true;
    else if (row.tool_name !== "file_read") entry.modified = true;
  }
  return [...byPath].map(([path, e]) => ({
    path,
    edits: e.edits,
    kind: e.created ? "created" : e.modified ? "modified" : "read",
  }));
}

// ---- todos -------------------------------------------------------------------

export type TodoStatus = "pending" | "in_progress" | "completed" | "cancelled";
const TODO_STATUSES = new Set<string>(["pending", "in_progress", "completed", "cancelled"]);

export interface Todo {
  id: number;
  text: string;
  status: TodoStatus;
}

export const isOpen = (t: Todo): boolean => t.status === "pending" || t.status === "in_progress";

const taskId = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) ? v : null);

/** The todo list as the `todo` calls among `rows` left it, in order. */
export function rebuildTodos(rows: readonly ChatRow[]): Todo[] {
  let items: Todo[] = [];
  let nextId = 1;
  for (const row of rows) {
    if (!isToolCall(row, "todo")) continue;
    const args = toolArgs(row);
    if (!args) continue;
    switch (args.action) {
      case "add": {
        if (!Array.isArray(args.tasks)) break;
        for (const text of args.tasks) {
          if (typeof text !== "string") continue;
          const lower = text.toLowerCase();
          if (items.some((t) => t.text.toLowerCase() === lower)) continue;
          items.push({ id: nextId++, text, status: "pending" });
        }
        break;
      }
      case "update": {
        const id = taskId(args.task_id);
        if (id === null || typeof args.status !== "string" || !TODO_STATUSES.has(args.status)) break;
        const status = args.status as TodoStatus;
        items = items.map((t) => (t.id === id ? { ...t, status } : t));
        break;
      }
      case "remove": {
        const id = taskId(args.task_id);
        if (id !== null) items = items.filter((t) => t.id !== id);
        break;
      }
      case "clear":
        items = items.filter((t) => t.status !== "completed" && t.status !== "cancelled");
        if (items.length === 0) nextId = 1;
        break;
      default:
        break;
    }
  }
  return items;
}

// ---- sub-agent runs ----------------------------------------------------------

export interface Run {
  role: string;
  number: number; // from 1 per role
  rows: number;
  start: number; // index of its first row
}

/** Each unbroken stretch of rows from one sub-agent role is one run. */
export function subAgentRuns(rows: readonly ChatRow[]): Run[] {
  const runs: Run[] = [];
  const counts = new Map<string, number>();
  let current: Run | null = null;
  rows.forEach((row, i) => {
    const role = subAgentOf(row);
    if (role === null) {
      current = null;
      return;
    }
    if (current && current.role === role) {
      current.rows += 1;
      return;
    }
    const number = (counts.get(role) ?? 0) + 1;
    counts.set(role, number);
    current = { role, number, rows: 1, start: i };
    runs.push(current);
  });
  return runs;
}

export const runName = (run: Pick<Run, "role" | "number">): string => `${run.role}#${run.number}`;

/** The rows of each run, by run name. */
function rowsByRun(rows: readonly ChatRow[], runs: readonly Run[]): Map<string, ChatRow[]> {
  return new Map(runs.map((r) => [runName(r), rows.slice(r.start, r.start + r.rows)]));
}

// ---- scopes ----------------------------------------------------------------------

/** "global", "orchestrator", a role, or a role, "#" and a run number. */
export type Scope = string;

export interface ParsedScope {
  kind: "global" | "orchestrator" | "role" | "run";
  role?: string;
  number?: number;
}

export function parseScope(scope: Scope): ParsedScope {
  if (scope === "global" || scope === "") return { kind: "global" };
  if (scope === "orchestrator") return { kind: "orchestrator" };
  const m = /^(.*)#(\d+)$/.exec(scope);
  if (m && m[1] !== "") return { kind: "run", role: m[1], number: Number(m[2]) };
  return { kind: "role", role: scope };
}

export function rowsInScope(rows: readonly ChatRow[], scope: Scope, runs = subAgentRuns(rows)): ChatRow[] {
  const s = parseScope(scope);
  switch (s.kind) {
    case "global":
      return [...rows];
    case "orchestrator":
      return rows.filter((r) => subAgentOf(r) === null);
    case "role":
      return rows.filter((r) => subAgentOf(r) === s.role);
    case "run": {
      const run = runs.find((r) => r.role === s.role && r.number === s.number);
      return run ? rows.slice(run.start, run.start + run.rows) : [];
    }
  }
}

export function scopeLabel(scope: Scope, runs: readonly Run[]): string {
  const s = parseScope(scope);
  switch (s.kind) {
    case "global":
      return "Global";
    case "orchestrator":
      return "Orchestrator";
    case "role":
      return s.role!;
    case "run":
      return runs.filter((r) => r.role === s.role).length > 1 ? `${s.role} · call ${s.number}` : s.role!;
  }
}

/** The stats lane a scope reads: none for the whole conversation. */
export function laneOfScope(scope: Scope): string | null {
  const s = parseScope(scope);
  if (s.kind === "global") return null;
  if (s.kind === "orchestrator") return "orchestrator";
  return s.role!;
}

// ---- todo tree -----------------------------------------------------------------------

export interface TodoNode extends Todo {
  key: string;
  label: string | null; // the lane it belongs to; null in the plain list
  children: TodoNode[];
}

const plainNodes = (items: Todo[], prefix: string, label: string | null): TodoNode[] =>
  items.map((t) => ({ ...t, key: `${prefix}:${t.id}`, label, children: [] }));

/**
 * The todo list of a scope. For the whole conversation with sub-agents, the
 * orchestrator's items with each delegated run's items under the task that
 * delegated it; elsewhere the items of the rows in scope.
 */
export function todoTree(rows: readonly ChatRow[], scope: Scope = "global"): TodoNode[] {
  const runs = subAgentRuns(rows);
  if (parseScope(scope).kind !== "global") return plainNodes(rebuildTodos(rowsInScope(rows, scope, runs)), "s", null);
  const delegations = rows.filter((r) => isToolCall(r, "delegate"));
  if (runs.length === 0 && delegations.length === 0) return plainNodes(rebuildTodos(rows), "o", null);

  const top = plainNodes(rebuildTodos(rows.filter((r) => subAgentOf(r) === null)), "o", "Orchestrator");
  const parentOfRun = new Map<string, TodoNode>();
  const delegated = new Map<string, number>();
  for (const call of delegations) {
    const args = toolArgs(call);
    if (!args || typeof args.role !== "string") continue;
    const number = (delegated.get(args.role) ?? 0) + 1;
    delegated.set(args.role, number);
    const parentId = taskId(args.parent_task_id);
    const parent = parentId === null ? undefined : top.find((n) => n.id === parentId);
    if (parent) parentOfRun.set(runName({ role: args.role, number }), parent);
  }

  const runRows = rowsByRun(rows, runs);
  const runsOfRole = new Map<string, number>();
  for (const r of runs) runsOfRole.set(r.role, (runsOfRole.get(r.role) ?? 0) + 1);
  const extra: TodoNode[] = [];
  for (const run of runs) {
    const name = runName(run);
    const label = (runsOfRole.get(run.role) ?? 0) > 1 ? `${run.role} · call ${run.number}` : run.role;
    const nodes = plainNodes(rebuildTodos(runRows.get(name) ?? []), name, label);
    const parent = parentOfRun.get(name);
    if (parent) parent.children.push(...nodes);
    else extra.push(...nodes);
  }
  return [...top, ...extra];
}

/** Every node of a tree, parents before their children. */
export function flattenTree(nodes: readonly TodoNode[]): TodoNode[] {
  return nodes.flatMap((n) => [n, ...flattenTree(n.children)]);
}

// ---- the agents panel -------------------------------------------------------------------

export interface RoleEntry {
  role: string;
  rows: number;
  runs: Run[];
}

/** The roles that have run, in order of first appearance. */
export function rolesThatRan(runs: readonly Run[]): RoleEntry[] {
  const byRole = new Map<string, RoleEntry>();
  for (const run of runs) {
    let e = byRole.get(run.role);
    if (!e) byRole.set(run.role, (e = { role: run.role, rows: 0, runs: [] }));
    e.rows += run.rows;
    e.runs.push(run);
  }
  return [...byRole.values()];
}

// ---- numbers -------------------------------------------------------------------------------

export function compactNumber(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

/** Whole minutes and seconds, two digits each. */
export function minutesSeconds(totalSecs: number): string {
  const s = Math.max(0, Math.floor(totalSecs));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}
