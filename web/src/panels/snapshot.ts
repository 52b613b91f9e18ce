// The snapshot keys the panels read directly (`stats`, `context`, `bg`,
// `bash_panel`, `sub_agent`), in the shape the panels draw. The connection
// has checked them; no snapshot yet gives the empty values.
import type { StatsLane } from "../connection/snapshot";
import type { AppStateJson } from "../wire";
import { laneOfScope, type Scope } from "./derive";

type State = AppStateJson | null | undefined;

export type Lane = StatsLane;

export interface Stats {
  lanes: Lane[];
  totalInput: number;
  totalOutput: number;
  totalCalls: number;
  totalCost: number;
  modelAlias: string | null;
  model: string | null;
  provider: string | null;
}

export function readStats(state: State): Stats {
  const s = state?.stats;
  return {
    lanes: s ? s.lanes.map((l) => ({ ...l })) : [],
    totalInput: s?.total_input_tokens ?? 0,
    totalOutput: s?.total_output_tokens ?? 0,
    totalCalls: s?.total_api_calls ?? 0,
    totalCost: s?.total_cost ?? 0,
    modelAlias: s?.model_alias ?? null,
    model: s?.model ?? null,
    provider: s?.provider_name ?? null,
  };
}

export interface Figures {
  input: number;
  output: number;
  calls: number;
  cost: number;
}

/** The session's figures, or those of the scope's lane (zero when it has none). */
export function figures(stats: Stats, scope: Scope): Figures {
  const laneName = laneOfScope(scope);
  if (laneName !== null) {
    const lane = stats.lanes.find((l) => l.lane === laneName);
    return lane
      ? { input: lane.input_tokens, output: lane.output_tokens, calls: lane.api_calls, cost: lane.cost }
      : { input: 0, output: 0, calls: 0, cost: 0 };
  }
  const sum = (f: (l: Lane) => number) => stats.lanes.reduce((a, l) => a + f(l), 0);
  const hasLanes = stats.lanes.length > 0;
  return {
    input: hasLanes ? sum((l) => l.input_tokens) : stats.totalInput,
    output: hasLanes ? sum((l) => l.output_tokens) : stats.totalOutput,
    calls: stats.totalCalls,
    cost: stats.totalCost,
  };
}

export interface ContextUse {
  used: number;
  window: number;
  threshold: number; // a fraction
  percent: number;
}

export function readContext(state: State): ContextUse {
  const used = state?.context.current_usage ?? 0;
  const window = state?.context.window_size ?? 0;
  return { used, window, threshold: state?.context.compaction_threshold ?? 0, percent: window > 0 ? (used / window) * 100 : 0 };
}

export type BarColour = "red" | "amber" | "green";

export function contextColour(c: ContextUse): BarColour {
  if (c.percent >= 95) return "red";
  if (c.percent >= c.threshold * 100) return "amber";
  return "green";
}

export interface BackgroundProcess {
  id: number;
  command: string;
  label: string | null;
  running: boolean;
  exitCode: number;
}

export function readBackground(state: State): BackgroundProcess[] {
  return (state?.bg.recent_summaries ?? []).map((p) => ({ id: p.id, command: p.command, label: p.label, running: p.status === "running", exitCode: p.exit_code }));
}

export type BashPanel =
  | { kind: "idle" }
  | { kind: "running"; command: string; pid: number; output: string; startedAt: number | null }
  | { kind: "finished"; command: string; durationSecs: number; exitCode: number; output: string };

export function readBashPanel(state: State): BashPanel {
  const b = state?.bash_panel;
  if (b?.kind === "running") {
    const started = b.started_at !== null ? Date.parse(b.started_at) : NaN;
    return { kind: "running", command: b.command, pid: b.pid, output: b.tail.join("\n"), startedAt: Number.isNaN(started) ? null : started };
  }
  if (b?.kind === "finished") {
    return { kind: "finished", command: b.command, durationSecs: b.duration_secs, exitCode: b.exit_code, output: b.tail.join("\n") };
  }
  return { kind: "idle" };
}

export interface SubAgentState {
  role: string;
  pausable: boolean;
  pause: "running" | "pausing" | "paused";
}

export function readSubAgent(state: State): SubAgentState | null {
  const s = state?.sub_agent;
  return s ? { role: s.role, pausable: s.pausable, pause: s.pause } : null;
}
