// What the transcript shows when it has no rows.

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const onOff = (v: unknown) => (v === true ? "on" : "off");

function WelcomeCard({ welcome }: { welcome: Record<string, unknown> }) {
  const version = str(welcome.corvane_version);
  const maxTokens = num(welcome.max_tokens);
  const threshold = num(welcome.compaction_threshold);
  const pairs: [string, string][] = [
    ["provider", str(welcome.provider_name) ?? ""],
    ["model", str(welcome.model) ?? ""],
    ["max tokens", maxTokens !== undefined ? maxTokens.toLocaleString() : ""],
    ["built-in tools", String(num(welcome.builtin_tools_count) ?? 0)],
    ["MCP tools", String(num(welcome.mcp_tools_count) ?? 0)],
    ["skills", String(num(welcome.skills_count) ?? 0)],
    ["web search", onOff(welcome.searxng_enabled)],
    ["cost tracking", onOff(welcome.cost_tracking_enabled)],
    ["compaction", welcome.compaction_enabled === true && threshold !== undefined ? `${Math.round(threshold * 100)}%` : "off"],
  ];
  const cwd = str(welcome.cwd);
  return (
    <div data-testid="welcome-card" className="mx-auto mt-10 max-w-md rounded-lg border border-zinc-800 bg-zinc-900/60 p-5">
      <div className="mb-3 flex items-center gap-2">
        <span className="text-xl text-emerald-400">✦</span>
        <h2 className="font-semibold text-zinc-100">Welcome to Corvane</h2>
        <span className="rounded bg-emerald-900/40 px-1.5 text-xs text-emerald-300">ready</span>
        {version && (
          <span className="ml-auto text-xs text-zinc-500" title={`Corvane v${version}`}>
            v{version}
          </span>
        )}
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
        {pairs.map(([k, v]) => (
          <div key={k} className="contents">
            <dt className="text-zinc-500">{k}</dt>
            <dd className="text-zinc-300">{v}</dd>
          </div>
        ))}
      </dl>
      {cwd && <p className="mt-3 truncate font-mono text-xs text-zinc-400" title={cwd}>{cwd}</p>}
    </div>
  );
}

/** `welcome` only when the chat has no messages at all; `scope` the label of the scope watched. */
export function EmptyState({ welcome, scope }: { welcome?: unknown; scope?: string | null }) {
  if (typeof welcome === "object" && welcome !== null) return <WelcomeCard welcome={welcome as Record<string, unknown>} />;
  return (
    <p data-testid="transcript-empty" className="mt-16 text-center text-sm text-zinc-500">
      {scope ? (
        `No messages from ${scope} yet.`
      ) : (
        <>
          Nothing here yet —
          <br />
          ask for something.
        </>
      )}
    </p>
  );
}
