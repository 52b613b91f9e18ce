// The session's state snapshot as the views read it. It comes from the
// server (or from a copy of it kept in the browser), so it is read once,
// where the connection receives it: every key the client uses is checked
// and a missing or malformed one takes its empty value. The result keeps
// the server's key names, so it can be stored, spliced and sent again as it
// is; the views read it without casts.

export interface MessageSource {
  kind: string;
  role?: string;
  proc_ids?: number[];
}

export interface MessageAttachment {
  id: string;
  convo: string;
  name: string;
  mime: string;
  size: number;
  kind: string;
}

export interface ChatMessage {
  /** "user", "agent", "system", "toolcall", "toolresult" or "summary". */
  role: string;
  content: string;
  /** The row's time as the server wrote it (the attach cursor sends it back). */
  timestamp?: string;
  tool_name?: string;
  tool_args?: string;
  source?: MessageSource;
  thinking?: { text: string }[];
  attachments?: MessageAttachment[];
  compacted?: boolean;
}

export interface StatsLane {
  lane: string;
  input_tokens: number;
  output_tokens: number;
  api_calls: number;
  model: string | null;
  cost: number;
}

export interface SessionStats {
  lanes: StatsLane[];
  total_input_tokens: number;
  total_output_tokens: number;
  total_api_calls: number;
  total_cost: number;
  model_alias: string | null;
  model: string | null;
  provider_name: string | null;
}

export interface ContextState {
  current_usage: number;
  window_size: number;
  compaction_threshold: number;
}

export interface BackgroundSummary {
  id: number;
  command: string;
  label: string | null;
  status: string;
  exit_code: number;
}

export type BashPanelState =
  | { kind: "idle" }
  | { kind: "running"; command: string; pid: number; started_at: string | null; tail: string[] }
  | { kind: "finished"; command: string; exit_code: number; duration_secs: number; tail: string[] };

export interface SubAgentRun {
  role: string;
  pausable: boolean;
  pause: "running" | "pausing" | "paused";
}

export interface TodoItem {
  id: number;
  text: string;
  completed: boolean;
  status: string;
  selected: boolean;
}

/** The welcome card's facts; a number or text the server left out is null. */
export interface WelcomeState {
  provider_name: string | null;
  model: string | null;
  max_tokens: number | null;
  builtin_tools_count: number | null;
  mcp_tools_count: number | null;
  skills_count: number | null;
  searxng_enabled: boolean;
  cost_tracking_enabled: boolean;
  compaction_enabled: boolean;
  compaction_threshold: number | null;
  cwd: string | null;
  corvane_version: string | null;
}

export interface SubagentInfo {
  name: string;
  model: string;
  inherited: boolean;
}

export interface AgentInfo {
  name: string;
  model: string;
  subagents: SubagentInfo[];
}

export interface ProfileInfo {
  name: string;
  /** "repo", "remote", or the global file's own. */
  origin: string;
  overrides_global: boolean;
  /** The machine it runs on; null for this one. */
  machine: string | null;
  agents: AgentInfo[];
  color: string | null;
}

export interface Selection {
  profile: string;
  agent: string;
  subagent_models: Record<string, string>;
}

export interface UploadLimits {
  max_file_mb: number;
  max_files: number;
}

export interface AppState {
  chat: { messages: ChatMessage[] };
  conversation: { id: string; name: string } | null;
  /** A whole number, or null when the server sent none (then no cursor is made). */
  history_epoch: number | null;
  is_running: boolean;
  command_running: boolean;
  stop_pending: boolean;
  pending_input_count: number;
  status_message: string | null;
  sub_agent: SubAgentRun | null;
  stats: SessionStats;
  context: ContextState;
  welcome: WelcomeState | null;
  bg: { recent_summaries: BackgroundSummary[] };
  bash_panel: BashPanelState;
  bash_panel_visibility: string;
  todo: { visible: boolean; items: TodoItem[] };
  catalog: ProfileInfo[];
  selection: Selection;
  profile_pinned: boolean;
  /** True unless the server says otherwise. */
  settings_available: boolean;
  /** The panels the snapshot lets show; null when it names none (all show). */
  visible_tabs: string[] | null;
  supports_vision: boolean;
  upload_limits: UploadLimits;
  exit_requested: boolean;
}

type Obj = Record<string, unknown>;

const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const num = (v: unknown, empty = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : empty);
const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown, empty = ""): string => (typeof v === "string" ? v : empty);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const flag = (v: unknown): boolean => v === true;
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");

function readSource(v: unknown): MessageSource | undefined {
  const s = obj(v);
  if (!s || typeof s.kind !== "string") return undefined;
  const out: MessageSource = { kind: s.kind };
  if (typeof s.role === "string") out.role = s.role;
  if (Array.isArray(s.proc_ids)) out.proc_ids = s.proc_ids.filter((p): p is number => typeof p === "number");
  return out;
}

function readAttachment(v: unknown): MessageAttachment {
  const a = obj(v) ?? {};
  return { id: text(a.id), convo: text(a.convo), name: text(a.name), mime: text(a.mime), size: num(a.size), kind: text(a.kind) };
}

/** One chat row; every entry gives a row (even a malformed one), so counts match the server's. */
export function readMessage(v: unknown): ChatMessage {
  const m = obj(v) ?? {};
  const out: ChatMessage = { role: text(m.role, "system"), content: text(m.content) };
  if (typeof m.timestamp === "string") out.timestamp = m.timestamp;
  if (typeof m.tool_name === "string") out.tool_name = m.tool_name;
  if (typeof m.tool_args === "string") out.tool_args = m.tool_args;
  const source = readSource(m.source);
  if (source) out.source = source;
  if (Array.isArray(m.thinking) && m.thinking.length > 0) out.thinking = m.thinking.map((t) => ({ text: text(obj(t)?.text) }));
  if (Array.isArray(m.attachments) && m.attachments.length > 0) out.attachments = m.attachments.map(readAttachment);
  if (m.compacted === true) out.compacted = true;
  return out;
}

function readStats(v: unknown): SessionStats {
  const s = obj(v) ?? {};
  return {
    lanes: list(s.lanes).flatMap((l) => {
      const o = obj(l);
      if (!o || typeof o.lane !== "string") return [];
      return [{ lane: o.lane, input_tokens: num(o.input_tokens), output_tokens: num(o.output_tokens), api_calls: num(o.api_calls), model: textOrNull(o.model), cost: num(o.cost) }];
    }),
    total_input_tokens: num(s.total_input_tokens),
    total_output_tokens: num(s.total_output_tokens),
    total_api_calls: num(s.total_api_calls),
    total_cost: num(s.total_cost),
    model_alias: textOrNull(s.model_alias),
    model: textOrNull(s.model),
    provider_name: textOrNull(s.provider_name),
  };
}

function readBashPanel(v: unknown): BashPanelState {
  const b = obj(v);
  if (b?.kind === "running") {
    return { kind: "running", command: text(b.command), pid: num(b.pid), started_at: textOrNull(b.started_at), tail: texts(b.tail) };
  }
  if (b?.kind === "finished") {
    return { kind: "finished", command: text(b.command), exit_code: num(b.exit_code), duration_secs: num(b.duration_secs), tail: texts(b.tail) };
  }
  return { kind: "idle" };
}

function readSubAgent(v: unknown): SubAgentRun | null {
  const s = obj(v);
  if (!s || typeof s.role !== "string") return null;
  const pause = s.pause === "pausing" || s.pause === "paused" ? s.pause : "running";
  return { role: s.role, pausable: flag(s.pausable), pause };
}

function readWelcome(v: unknown): WelcomeState | null {
  const w = obj(v);
  if (!w) return null;
  return {
    provider_name: textOrNull(w.provider_name),
    model: textOrNull(w.model),
    max_tokens: numOrNull(w.max_tokens),
    builtin_tools_count: numOrNull(w.builtin_tools_count),
    mcp_tools_count: numOrNull(w.mcp_tools_count),
    skills_count: numOrNull(w.skills_count),
    searxng_enabled: flag(w.searxng_enabled),
    cost_tracking_enabled: flag(w.cost_tracking_enabled),
    compaction_enabled: flag(w.compaction_enabled),
    compaction_threshold: numOrNull(w.compaction_threshold),
    cwd: textOrNull(w.cwd),
    corvane_version: textOrNull(w.corvane_version),
  };
}

function readProfile(v: unknown): ProfileInfo[] {
  const p = obj(v);
  if (!p || typeof p.name !== "string") return [];
  const agents = list(p.agents).flatMap((a): AgentInfo[] => {
    const o = obj(a);
    if (!o || typeof o.name !== "string") return [];
    const subagents = list(o.subagents).flatMap((s): SubagentInfo[] => {
      const x = obj(s);
      return x && typeof x.name === "string" ? [{ name: x.name, model: text(x.model), inherited: flag(x.inherited) }] : [];
    });
    return [{ name: o.name, model: text(o.model), subagents }];
  });
  return [{ name: p.name, origin: text(p.origin), overrides_global: flag(p.overrides_global), machine: textOrNull(p.machine), agents, color: textOrNull(p.color) }];
}

function readSelection(v: unknown): Selection {
  const s = obj(v) ?? {};
  const models: Record<string, string> = {};
  for (const [k, m] of Object.entries(obj(s.subagent_models) ?? {})) if (typeof m === "string") models[k] = m;
  return { profile: text(s.profile), agent: text(s.agent), subagent_models: models };
}

const isEpoch = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= Number.MAX_SAFE_INTEGER;

/** The snapshot of any JSON value: what is missing or malformed takes its empty value. */
export function readSnapshot(raw: unknown): AppState {
  const s = obj(raw) ?? {};
  const conversation = obj(s.conversation);
  const context = obj(s.context) ?? {};
  const todo = obj(s.todo) ?? {};
  const limits = obj(s.upload_limits) ?? {};
  return {
    chat: { messages: list(obj(s.chat)?.messages).map(readMessage) },
    conversation: conversation && typeof conversation.id === "string" ? { id: conversation.id, name: text(conversation.name) } : null,
    history_epoch: isEpoch(s.history_epoch) ? s.history_epoch : null,
    is_running: flag(s.is_running),
    command_running: flag(s.command_running),
    stop_pending: flag(s.stop_pending),
    pending_input_count: num(s.pending_input_count),
    status_message: textOrNull(s.status_message),
    sub_agent: readSubAgent(s.sub_agent),
    stats: readStats(s.stats),
    context: { current_usage: num(context.current_usage), window_size: num(context.window_size), compaction_threshold: num(context.compaction_threshold) },
    welcome: readWelcome(s.welcome),
    bg: {
      recent_summaries: list(obj(s.bg)?.recent_summaries).flatMap((p) => {
        const o = obj(p);
        return o ? [{ id: num(o.id), command: text(o.command), label: textOrNull(o.label), status: text(o.status), exit_code: num(o.exit_code) }] : [];
      }),
    },
    bash_panel: readBashPanel(s.bash_panel),
    bash_panel_visibility: text(s.bash_panel_visibility, "Auto"),
    todo: {
      visible: flag(todo.visible),
      items: list(todo.items).flatMap((t) => {
        const o = obj(t);
        return o ? [{ id: num(o.id), text: text(o.text), completed: flag(o.completed), status: text(o.status), selected: flag(o.selected) }] : [];
      }),
    },
    catalog: list(s.catalog).flatMap(readProfile),
    selection: readSelection(s.selection),
    profile_pinned: flag(s.profile_pinned),
    settings_available: s.settings_available !== false,
    visible_tabs: Array.isArray(s.visible_tabs) ? texts(s.visible_tabs) : null,
    supports_vision: flag(s.supports_vision),
    upload_limits: { max_file_mb: num(limits.max_file_mb, 50), max_files: num(limits.max_files, 10) },
    exit_requested: flag(s.exit_requested),
  };
}
