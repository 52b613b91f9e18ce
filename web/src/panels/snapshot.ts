// The snapshot keys the panels read directly (`stats`, `context`, `bg`,
// `bash_panel`, `sub_agent`), read defensively: a missing or malformed key
// gives the empty value.
import { laneOfScope, type Scope } from "./derive";

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export interface Lane {
  lane: string;
  input_tokens: number;
  output_tokens: number;
  api_calls: number;
  model: string | null;
  cost: number;
}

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

export function readStats(state: unknown): Stats {
  const s = obj(obj(state)?.stats);
  const lanes = Array.isArray(s?.lanes) ? s.lanes : [];
  return {
    lanes: lanes.flatMap((l) => {
      const o = obj(l);
      const lane = str(o?.lane);
      if (!o || lane === null) return [];
      return [{ lane, input_tokens: num(o.input_tokens), output_tokens: num(o.output_tokens), api_calls: num(o.api_calls), model: str(o.model), cost: num(o.cost) }];
    }),
    totalInput: num(s?.total_input_tokens),
    totalOutput: num(s?.total_output_tokens),
    totalCalls: num(s?.total_api_calls),
    totalCost: num(s?.total_cost),
    modelAlias: str(s?.model_alias),
    model: str(s?.model),
    provider: str(s?.provider_name),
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

export function readContext(state: unknown): ContextUse {
  const c = obj(obj(state)?.context);
  const used = num(c?.current_usage);
  const window = num(c?.window_size);
  return { used, window, threshold: num(c?.compaction_threshold), percent: window > 0 ? (used / window) * 100 : 0 };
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

export function readBackground(state: unknown): BackgroundProcess[] {
  const list = obj(obj(state)?.bg)?.recent_summaries;
  if (!Array.isArray(list)) return [];
  return list.flatMap((p) => {
    const o = obj(p);
    if (!o) return [];
    return [{ id: num(o.id), command: str(o.command) ?? "", label: str(o.label), running: o.status === "running", exitCode: num(o.exit_code) }];
  });
}

export type BashPanel =
  | { kind: "idle" }
  | { kind: "running"; command: string; pid: number; output: string; startedAt: number | null }
  | { kind: "finished"; command: string; durationSecs: number; exitCode: number; output: string };

const tailText = (v: unknown): string => (Array.isArray(v) ? v.filter((l) => typeof l === "string").join("\n") : "");

export function readBashPanel(state: unknown): BashPanel {
  const b = obj(obj(state)?.bash_panel);
  if (b?.kind === "running") {
    const started = typeof b.started_at === "string" ? Date.parse(b.started_at) : NaN;
    return { kind: "running", command: str(b.command) ?? "", pid: num(b.pid), output: tailText(b.tail), startedAt: Number.isNaN(started) ? null : started };
  }
  if (b?.kind === "finished") {
    return { kind: "finished", command: str(b.command) ?? "", durationSecs: num(b.duration_secs), exitCode: num(b.exit_code), output: tailText(b.tail) };
  }
  return { kind: "idle" };
}

export interface SubAgentState {
  role: string;
  pausable: boolean;
  pause: "running" | "pausing" | "paused";
}

export function readSubAgent(state: unknown): SubAgentState | null {
  const s = obj(obj(state)?.sub_agent);
  const role = str(s?.role);
  if (!s || role === null) return null;
  const pause = s.pause === "pausing" || s.pause === "paused" ? s.pause : "running";
  return { role, pausable: s.pausable === true, pause };
}
