// The side panels' contents: session, todo, tasks, files, agents and bash,
// each in its desktop and its phone form.
import { useEffect, useRef, useState } from "react";
import { compactNumber, minutesSeconds, runName, type Scope, type TodoNode } from "./derive";
import type { PanelModel } from "./model";
import { contextColour } from "./snapshot";
import { Icon, IconText } from "../ui/Icon";

export type PanelLayout = "phone" | "desktop";

const Title = ({ children }: { children: React.ReactNode }) => (
  <h2 className="mb-2 flex items-baseline gap-2 text-sm font-semibold text-zinc-200">{children}</h2>
);

const Row = ({ k, v }: { k: string; v: React.ReactNode }) => (
  <div className="flex justify-between gap-2 text-xs">
    <span className="text-zinc-500">{k}</span>
    <span className="font-mono text-zinc-300">{v}</span>
  </div>
);

// ---- session ---------------------------------------------------------------------

const BAR = { red: "bg-red-500", amber: "bg-amber-500", green: "bg-emerald-500" } as const;

export function SessionPanel({ m, layout }: { m: PanelModel; layout: PanelLayout }) {
  const scoped = m.scope !== "global";
  const pct = Math.round(m.context.percent);
  const bar = (
    <div className="relative mt-1 h-1.5 rounded bg-zinc-800">
      <div className={`h-full rounded ${BAR[contextColour(m.context)]}`} style={{ width: `${Math.min(100, m.context.percent)}%` }} />
      {layout === "desktop" && m.context.threshold > 0 && (
        <div
          className="absolute top-[-2px] h-2.5 w-0.5 bg-zinc-400"
          style={{ left: `${Math.min(100, m.context.threshold * 100)}%` }}
          title={`compaction at ${Math.round(m.context.threshold * 100)}%`}
        />
      )}
    </div>
  );
  if (layout === "phone") {
    return (
      <section data-testid="panel-session">
        <Title>
          Session <span className="text-xs font-normal text-zinc-500">{scoped ? `scoped to ${m.scopeLabel}` : "this chat"}</span>
        </Title>
        <Row k="Cost" v={`$${m.figures.cost.toFixed(2)}`} />
        <Row k="Tokens" v={`${compactNumber(m.figures.input)} in · ${compactNumber(m.figures.output)} out`} />
        <Row k="Context" v={`${pct}%`} />
        {bar}
      </section>
    );
  }
  return (
    <section data-testid="panel-session" className="space-y-1">
      <Title>
        Session {scoped && <span className="text-xs font-normal text-zinc-500">scoped to {m.scopeLabel}</span>}
      </Title>
      <Row k="model" v={m.stats.modelAlias ?? "—"} />
      {m.version && <Row k="corvane" v={`v${m.version}`} />}
      <Row k="in" v={compactNumber(m.figures.input)} />
      <Row k="out" v={compactNumber(m.figures.output)} />
      <Row k="calls" v={m.figures.calls} />
      <Row k="cost" v={`$${m.figures.cost.toFixed(4)}`} />
      {m.stats.lanes.length > 1 && (
        <div className="pt-2">
          <h3 className="mb-1 text-xs font-semibold text-zinc-400">Agents · cumulative</h3>
          {m.stats.lanes.map((l) => (
            <div key={l.lane} className="mb-1 text-xs">
              <div className="flex justify-between">
                <span className="text-zinc-300">{l.lane === "orchestrator" ? "Orchestrator" : l.lane}</span>
                <span className="text-zinc-500">{l.model ?? "—"}</span>
              </div>
              <div className="font-mono text-zinc-500">
                in {compactNumber(l.input_tokens)} · out {compactNumber(l.output_tokens)} · calls {l.api_calls} · msgs{" "}
                {m.rowsPerLane.get(l.lane) ?? 0}
              </div>
            </div>
          ))}
        </div>
      )}
      <div className="pt-2" title="Input tokens on the orchestrator's last request — the number compaction watches. Sub-agent turns don't move it.">
        <h3 className="text-xs font-semibold text-zinc-400">Orchestrator context</h3>
        <div className="flex justify-between text-xs font-mono text-zinc-300">
          <span>
            {compactNumber(m.context.used)} / {compactNumber(m.context.window)}
          </span>
          <span>{pct}%</span>
        </div>
        {bar}
      </div>
    </section>
  );
}

// ---- todo -------------------------------------------------------------------------

const TODO_GLYPH = { completed: "✔", in_progress: "◐", pending: "○", cancelled: "✕" } as const;

function TodoItems({ nodes, layout, depth = 0 }: { nodes: TodoNode[]; layout: PanelLayout; depth?: number }) {
  return (
    <ul className={depth > 0 ? "ml-4" : ""}>
      {nodes.map((n) => (
        <li key={n.key} data-testid="todo-item">
          <div className="flex items-start gap-2 py-0.5 text-xs">
            {layout === "desktop" ? (
              <span aria-hidden><IconText text={TODO_GLYPH[n.status]} /></span>
            ) : (
              <span
                aria-hidden
                className={`mt-0.5 inline-block h-3 w-3 rounded-full border border-zinc-500 ${n.status === "completed" ? "bg-emerald-500" : ""}`}
              />
            )}
            <span className={`flex-1 ${n.status === "cancelled" ? "line-through text-zinc-500" : "text-zinc-300"}`}>{n.text}</span>
            {n.label && <span className="text-zinc-500">{n.label}</span>}
          </div>
          {n.children.length > 0 && <TodoItems nodes={n.children} layout={layout} depth={depth + 1} />}
        </li>
      ))}
    </ul>
  );
}

export function TodoPanel({ m, layout }: { m: PanelModel; layout: PanelLayout }) {
  const { done, completed, total } = m.todoCount;
  return (
    <section data-testid="panel-todo">
      {layout === "desktop" ? (
        <Title>
          Todo <span className="text-xs font-normal text-zinc-500">{completed}/{total}</span>
        </Title>
      ) : (
        <>
          <Title>
            Todo <span className="text-xs font-normal text-zinc-500">{done} of {total} done</span>
          </Title>
          <div role="progressbar" aria-label="Todo progress" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done} className="mb-2 h-1.5 rounded bg-zinc-800">
            <div className="h-full rounded bg-emerald-500" style={{ width: `${total ? (done / total) * 100 : 0}%` }} />
          </div>
        </>
      )}
      <TodoItems nodes={m.tree} layout={layout} />
    </section>
  );
}

// ---- tasks ------------------------------------------------------------------------

export function TasksPanel({ m, layout }: { m: PanelModel; layout: PanelLayout }) {
  return (
    <section data-testid="panel-tasks">
      {layout === "desktop" ? (
        <Title>
          Background <span className="text-xs font-normal text-zinc-500"><Icon name="satellite" text="🛰" /> {m.runningTasks}</span>
        </Title>
      ) : (
        <Title>
          Tasks <span className="text-xs font-normal text-zinc-500">{m.runningTasks} running</span>
        </Title>
      )}
      <ul className="space-y-1">
        {m.background.map((p) => (
          <li key={p.id} className="text-xs">
            <div className="flex items-center gap-2">
              {layout === "desktop" && (
                <>
                  {p.running && <span className="h-2 w-2 animate-pulse rounded-full bg-emerald-400" />}
                  <span className="text-zinc-500">#{p.id}</span>
                </>
              )}
              <span className="truncate font-mono text-zinc-300">{p.command}</span>
            </div>
            <div className="text-zinc-500">
              {p.label && `${p.label} · `}
              {p.running ? "running" : `exited (code ${p.exitCode})`}
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

// ---- files ------------------------------------------------------------------------

const FILE_GLYPH = { created: "＋", modified: "✎", read: "👁" } as const;

export function FilesPanel({ m, layout }: { m: PanelModel; layout: PanelLayout }) {
  const [copied, setCopied] = useState(false);
  const changed = m.files.filter((f) => f.kind !== "read");
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = () => {
    navigator.clipboard?.writeText(changed.map((f) => f.path).join("\n")).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return (
    <section data-testid="panel-files">
      <Title>
        Files <span className="text-xs font-normal text-zinc-500">{layout === "phone" ? `${m.files.length} touched` : m.files.length}</span>
      </Title>
      {m.files.length === 0 ? (
        <p className="text-xs text-zinc-500">No files touched yet.</p>
      ) : (
        <ul className="space-y-0.5">
          {m.files.map((f) => (
            <li key={f.path} data-testid="touched-file" className="flex items-center gap-2 text-xs">
              {layout === "desktop" && <span aria-hidden title={f.kind}><IconText text={FILE_GLYPH[f.kind]} />
                </span>}
              <span
                className="flex-1 truncate font-mono text-zinc-300"
                style={layout === "desktop" ? { direction: "rtl", textAlign: "left" } : undefined}
                title={f.path}
              >
                {/* the bidi mark keeps a leading slash at the start when the start is elided */}
                {layout === "desktop" ? `\u200e${f.path}\u200e` : f.path}
              </span>
              {f.edits > 1 && <span className="text-zinc-500">×{f.edits}</span>}
            </li>
          ))}
        </ul>
      )}
      {changed.length > 0 && (
        <button
          className="mt-2 rounded bg-zinc-800 px-2 py-1 text-xs text-zinc-200 hover:bg-zinc-700"
          title="Copy changed paths, newline-joined, ready to paste after `git add`"
          onClick={copy}
        >
          {copied ? <IconText text="Copied ✓" /> : `Copy ${changed.length} for git add`}
        </button>
      )}
    </section>
  );
}

// ---- agents -----------------------------------------------------------------------

export interface RosterAgent {
  name: string;
  model: string;
  subagents: { name: string; model: string; inherited: boolean }[];
}

interface AgentsProps {
  m: PanelModel;
  layout: PanelLayout;
  roster: RosterAgent | null;
  setScope: (scope: Scope) => void;
  onChosen?: () => void;
}

export function AgentsPanel({ m, layout, roster, setScope, onChosen }: AgentsProps) {
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const laneCalls = (role: string) => m.stats.lanes.find((l) => l.lane === role)?.api_calls ?? 0;
  const choose = (scope: Scope) => {
    setScope(scope);
    onChosen?.();
  };
  const watchButton = (scope: Scope, label: React.ReactNode, title: string, sub?: string, icon?: string) => {
    const watching = m.scope === scope;
    if (layout === "phone") {
      return (
        <li key={scope} className="flex items-center gap-2 py-1 text-xs" title={title}>
          <div className="flex-1">
            <div className="text-zinc-200">{label}</div>
            {sub && <div className="text-zinc-500">{sub}</div>}
          </div>
          <button className="rounded bg-zinc-800 px-2 py-0.5" onClick={() => choose(scope)} data-scope={scope}>
            {watching ? "Watching" : "Watch"}
          </button>
        </li>
      );
    }
    return (
      <li key={scope}>
        <button
          className={`flex w-full items-center gap-2 rounded px-1 py-0.5 text-left text-xs hover:bg-zinc-800 ${watching ? "bg-zinc-800" : ""}`}
          title={title}
          data-scope={scope}
          onClick={() => choose(scope)}
        >
          {icon && (
            <span aria-hidden>
              <IconText text={icon} />
            </span>
          )}
          <span className="flex-1 text-zinc-200">{label}</span>
          {sub && <span className="text-zinc-500">{sub}</span>}
          {watching && <span className="text-sky-400">watching</span>}
        </button>
      </li>
    );
  };

  const roleSub = (rows: number, role: string) => {
    const calls = laneCalls(role);
    return `${rows} msg${calls > 0 ? ` · ${calls} calls` : ""}`;
  };

  if (layout === "phone") {
    return (
      <section data-testid="panel-agents">
        <Title>
          Agents <span className="text-xs font-normal text-zinc-500">{m.roles.length}</span>
        </Title>
        <ul>
          {watchButton("global", "Global", "All agents, one transcript with badges")}
          {watchButton("orchestrator", "Main agent", "Top-level turns only")}
          {m.roles.flatMap((r) => [
            watchButton(
              r.role,
              r.role,
              `Watch every turn ${r.role} took (${r.runs.length} delegation${r.runs.length === 1 ? "" : "s"})`,
              roleSub(r.rows, r.role),
            ),
            ...(r.runs.length > 1
              ? r.runs.map((run) =>
                  watchButton(runName(run), `${r.role} · call ${run.number}`, `Watch only delegation ${run.number} of ${r.role}`, `${run.rows} msg`),
                )
              : []),
          ])}
        </ul>
      </section>
    );
  }

  return (
    <section data-testid="panel-agents" className="space-y-2 text-xs">
      <Title>Agents</Title>
      {roster && (
        <div>
          <h3 className="mb-1 font-semibold text-zinc-400">Roster</h3>
          <div className="flex gap-2">
            <Icon name="film" />
            <span className="flex-1 text-zinc-200">Main agent</span>
            <span className="text-zinc-500">{roster.model}</span>
          </div>
          {roster.subagents.map((s) => (
            <div key={s.name} className="flex gap-2" title={s.inherited ? "Inherited from the main agent" : undefined}>
              <Icon name="puzzle" />
              <span className="flex-1 text-zinc-200">{s.name}</span>
              <span className="text-zinc-500">{s.model}</span>
            </div>
          ))}
          <p className="mt-1 text-zinc-500">
            Configured agents — who <em>can</em> run. What has run is below.
          </p>
        </div>
      )}
      <div>
        <h3 className="font-semibold text-zinc-400">Watching</h3>
        <p className="mb-1 text-zinc-500">Picking a role is a view. Your message goes to the main agent, which decides what to delegate.</p>
        <ul>
          {watchButton("global", "Global", "All agents, one transcript with badges", undefined, "🌐")}
          {watchButton("orchestrator", "Main agent", "Top-level turns only", undefined, "🎬")}
          {m.roles.map((r) => {
            const calls = laneCalls(r.role);
            const several = r.runs.length > 1;
            const open = expanded[r.role] ?? false;
            const title = `${r.rows} transcript messages${calls > 0 ? ` from ${calls} API calls — a call usually produces several messages` : ""}`;
            return (
              <li key={r.role}>
                <div className="flex items-center gap-1">
                  {several && (
                    <button
                      className="w-4 text-zinc-500"
                      title={`${open ? "Hide" : "Show"} ${r.role}'s ${r.runs.length} delegations`}
                      onClick={() => setExpanded((e) => ({ ...e, [r.role]: !open }))}
                    >
                      {open ? <Icon name="chevronDown" text="▾" /> : <Icon name="chevronRight" text="▸" />}
                    </button>
                  )}
                  <ul className="flex-1">
                    {watchButton(
                      r.role,
                      <>
                        {r.role}
                        {several && (
                          <span className="ml-1 text-zinc-500" title={`${r.runs.length} separate delegations`}>
                            {r.runs.length}×
                          </span>
                        )}
                      </>,
                      title,
                      roleSub(r.rows, r.role),
                      "🧩",
                    )}
                  </ul>
                </div>
                {several && open && (
                  <ul className="ml-6">
                    {r.runs.map((run) =>
                      watchButton(runName(run), `call ${run.number}`, `Watch only delegation ${run.number} of ${r.role}`, `${run.rows} msg`),
                    )}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
        {m.roles.length === 0 && <p className="text-zinc-500">No subagents yet. Roles appear here once they take a turn.</p>}
      </div>
    </section>
  );
}

// ---- bash ---------------------------------------------------------------------------

/** Seconds since the command started, or since this page first saw it. */
function useElapsed(key: string | null, startedAt: number | null): number {
  const [start, setStart] = useState<{ key: string | null; at: number }>({ key, at: Date.now() });
  const [now, setNow] = useState(Date.now());
  if (start.key !== key) setStart({ key, at: Date.now() });
  useEffect(() => {
    if (key === null) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [key]);
  return Math.max(0, Math.floor((now - (startedAt ?? start.at)) / 1000));
}

export function BashPanel({ m, layout }: { m: PanelModel; layout: PanelLayout }) {
  const out = useRef<HTMLPreElement>(null);
  const pinned = useRef(true);
  const b = m.bash;
  const running = b.kind === "running";
  const elapsed = useElapsed(running ? `${b.command}\u0000${b.pid}` : null, running ? b.startedAt : null);
  const output = b.kind === "idle" ? "" : b.output;

  useEffect(() => {
    const el = out.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [output]);

  if (b.kind === "idle") {
    return (
      <section data-testid="panel-bash">
        <p className="text-xs text-zinc-500">No bash command yet.</p>
      </section>
    );
  }
  return (
    <section data-testid="panel-bash" className="flex min-h-0 flex-col">
      {layout === "phone" ? (
        <>
          <Title>Bash</Title>
          <div className="mb-1 truncate font-mono text-xs text-zinc-300">{b.command}</div>
        </>
      ) : (
        <div className="mb-1 flex items-center gap-2 text-xs">
          <span aria-hidden className={running ? "text-sky-400" : b.exitCode === 0 ? "text-emerald-400" : "text-red-400"}>
            <IconText text={running ? "▶" : b.exitCode === 0 ? "✓" : "✗"} />
          </span>
          <span className="font-semibold text-zinc-300">bash</span>
          <span className="flex-1 truncate font-mono text-zinc-400" title={b.command}>{b.command}</span>
          <span data-testid="bash-status" className="text-zinc-500">
            {running ? `pid ${b.pid} · ${minutesSeconds(elapsed)}` : `exit ${b.exitCode}`}
          </span>
        </div>
      )}
      <pre
        ref={out}
        data-testid="bash-output"
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
        }}
        className="max-h-96 min-h-24 overflow-auto whitespace-pre-wrap rounded bg-zinc-900 p-2 font-mono text-xs text-zinc-300"
      >
        {output}
      </pre>
    </section>
  );
}
