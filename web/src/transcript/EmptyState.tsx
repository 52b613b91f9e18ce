// What the transcript shows when it has no rows.
import type { WelcomeState } from "../connection/snapshot";
import { Icon } from "../ui/Icon";

const onOff = (v: boolean) => (v ? "on" : "off");

function WelcomeCard({ welcome }: { welcome: WelcomeState }) {
  const version = welcome.corvane_version;
  const maxTokens = welcome.max_tokens;
  const threshold = welcome.compaction_threshold;
  const pairs: [string, string][] = [
    ["provider", welcome.provider_name ?? ""],
    ["model", welcome.model ?? ""],
    ["max tokens", maxTokens !== null ? maxTokens.toLocaleString() : ""],
    ["built-in tools", String(welcome.builtin_tools_count ?? 0)],
    ["MCP tools", String(welcome.mcp_tools_count ?? 0)],
    ["skills", String(welcome.skills_count ?? 0)],
    ["web search", onOff(welcome.searxng_enabled)],
    ["cost tracking", onOff(welcome.cost_tracking_enabled)],
    ["compaction", welcome.compaction_enabled && threshold !== null ? `${Math.round(threshold * 100)}%` : "off"],
  ];
  const cwd = welcome.cwd;
  return (
    <div data-testid="welcome-card" className="mx-auto mt-10 max-w-md rounded-lg border border-zinc-800 bg-zinc-900/60 p-5">
      <div className="mb-3 flex items-center gap-2">
        <span className="text-xl text-emerald-400"><Icon name="sparkle" text="✦" /></span>
        <h2 className="font-semibold text-zinc-100">Welcome to Corvane</h2>
        <span className="rounded bg-live-bg px-1.5 text-xs text-live">ready</span>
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
export function EmptyState({ welcome, scope }: { welcome?: WelcomeState | null; scope?: string | null }) {
  if (welcome) return <WelcomeCard welcome={welcome} />;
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
