// The machine-wide `general` block of the global file: web server, search,
// compaction, conversations, network, uploads and limits; the pairing card
// below it. In repo scope it shows the global values, read-only.
import type { ReactNode } from "react";
import { AliasSelect, Card, CheckRow, Pill, SecretField, TextField } from "../controls";
import { errorAt, getPath, type KeyPath } from "../yamlDoc";
import { aliasOptions } from "../providerData";
import { accessKind, bindFor, generateToken, launchPreview, tokenInUse, type AccessKind } from "./generalValues";
import { ReadOnlyStrip, useMachineWide } from "./common";
import { PairingCard } from "./PairingCard";

const RESTART = <Pill tone="amber">RESTART REQUIRED</Pill>;

export function GeneralPane() {
  const { ctx, readOnly: repo, doc, edit } = useMachineWide();
  const at = (...path: string[]): KeyPath => ["general", ...path];
  const get = (...path: string[]) => getPath(doc, at(...path));
  const set = (path: string[], value: unknown) => edit(at(...path), value);
  const problem = (...path: string[]) => errorAt(ctx.errors, at(...path));

  const text = (path: string[], label: string, hint?: ReactNode) => (
    <TextField label={label} hint={hint} path={at(...path)} error={problem(...path)} disabled={repo} value={get(...path)} onChange={(v) => set(path, v)} />
  );
  const number = (path: string[], label: string, hint?: ReactNode) => (
    <TextField type="number" label={label} hint={hint} path={at(...path)} error={problem(...path)} disabled={repo} value={get(...path)} onChange={(v) => set(path, v)} />
  );
  const secret = (path: string[], label: string, hint: ReactNode, value = get(...path)) => (
    <SecretField label={label} hint={hint} path={at(...path)} error={problem(...path)} disabled={repo} value={value} onChange={(v) => set(path, v)} />
  );
  // "checked unless false" for the switches that default to on.
  const check = (path: string[], label: string, hint: ReactNode, onByDefault: boolean) => (
    <CheckRow
      label={label}
      hint={hint}
      path={at(...path)}
      error={problem(...path)}
      disabled={repo}
      checked={onByDefault ? get(...path) !== false : get(...path) === true}
      onChange={(v) => set(path, v)}
    />
  );

  const bindValue = get("web", "bind");
  const bind = typeof bindValue === "string" ? bindValue : undefined;
  const kind = accessKind(bind);
  const tokenValue = get("web", "token");
  const token = typeof tokenValue === "string" && tokenValue !== "" ? tokenValue : undefined;
  const source = ctx.meta?.boot.token_source;
  const fromOutside = source === "env" || source === "cli";
  const search = get("search");
  const searchOn = search !== undefined && search !== null;

  const choose = (k: AccessKind) => set(["web", "bind"], bindFor(k, bind));
  const radio = (k: AccessKind, title: string, note: string) => (
    <label className={`flex flex-1 cursor-pointer gap-2 rounded border p-3 ${kind === k ? "border-sky-600 bg-sky-950/40" : "border-zinc-800"}`}>
      <input type="radio" name="web-access" checked={kind === k} disabled={repo} onChange={() => choose(k)} />
      <span>
        <span className="block text-sm font-medium">{title}</span>
        <span className="block text-xs text-zinc-500">{note}</span>
      </span>
    </label>
  );

  return (
    <div className="flex flex-col gap-4" data-testid="general-pane">
      {repo && <ReadOnlyStrip />}
      {ctx.edition !== "local" && (
        <Card title="Web server" note={RESTART} testId="web-server-card">
          <div className="flex flex-col gap-2 sm:flex-row">
            {radio("local", "Local only", "127.0.0.1:7823 — this machine only, still behind the access token.")}
            {radio("lan", "Reachable from other devices", "Binds the LAN address — a token is required.")}
          </div>
          {text(["web", "bind"], "bind address")}
          {secret(["web", "token"], "access token", "CLI --token > CORVANE_WEB_TOKEN > this.", token)}
          <div className="-mt-1 flex items-center gap-2 text-xs text-zinc-500">
            <span className="flex-1" data-testid="token-in-use">
              {tokenInUse(source, !!token)}
              {kind === "lan" && !token && !fromOutside ? " A LAN bind needs one set here." : ""}
            </span>
            <button type="button" className="rounded bg-zinc-800 px-2 py-1" disabled={repo} onClick={() => set(["web", "token"], generateToken())}>
              Generate
            </button>
            <button type="button" className="rounded bg-zinc-800 px-2 py-1" disabled={!token} onClick={() => token && void navigator.clipboard?.writeText(token).catch(() => undefined)}>
              Copy
            </button>
          </div>
          {source === "env" && <p className="text-xs text-amber-400">Currently overridden by CORVANE_WEB_TOKEN.</p>}
          {source === "cli" && <p className="text-xs text-amber-400">Currently overridden by --token.</p>}
          {kind === "lan" && !token && !fromOutside && (
            <p className="text-sm text-amber-400" role="alert">
              A LAN bind requires a token — generate one, or switch back to local only.
            </p>
          )}
          {check(["web", "tls"], "Serve over HTTPS (built-in CA)", "Install the CA on phones from /corvane-ca.crt. A fresh leaf is minted each boot.", false)}
          {number(["web", "session_ttl_secs"], "session_ttl_secs", "Kill a session this long after it goes idle.")}
          {number(["web", "reaper_tick_secs"], "reaper_tick_secs", "How often the reaper scans for expired sessions.")}
          <div>
            <div className="text-xs text-zinc-400">Launch command (preview)</div>
            <code className="block rounded bg-zinc-900 px-2 py-1 text-xs" data-testid="launch-preview">
              {launchPreview(bind ?? "127.0.0.1:7823", get("web", "tls") === true, !!token || fromOutside)}
            </code>
          </div>
        </Card>
      )}

      <Card title="Search" note="SearXNG backend for web_search">
        <CheckRow
          label="Enable web search"
          hint="Presence = on. Off removes the whole search block."
          disabled={repo}
          checked={searchOn}
          onChange={(v) => set(["search"], v ? {} : undefined)}
        />
        {searchOn && (
          <>
            {text(["search", "base_url"], "base_url")}
            {secret(["search", "bearer_token"], "bearer_token", "For instances behind an auth proxy.")}
            {number(["search", "timeout_seconds"], "timeout_seconds", "s")}
            {number(["search", "max_results"], "max_results", "results")}
          </>
        )}
      </Card>

      <Card title="Context compaction">
        {check(["context", "enabled"], "enabled", "Compact the conversation when it crosses the threshold.", true)}
        {number(["context", "threshold"], "threshold", "0.5–1.0 — empty = default 0.8")}
        {number(["context", "keep_recent"], "keep_recent", "msgs")}
        <AliasSelect
          label="compaction_model"
          hint="Omitted → main model."
          path={at("context", "compaction_model")}
          error={problem("context", "compaction_model")}
          disabled={repo}
          value={typeof get("context", "compaction_model") === "string" ? (get("context", "compaction_model") as string) : ""}
          options={aliasOptions(getPath(ctx.globalDoc, ["providers"]))}
          emptyLabel="(main model)"
          onChange={(v) => set(["context", "compaction_model"], v === "" ? undefined : v)}
        />
      </Card>

      <Card title="Conversations" note={RESTART}>
        {check(["conversation", "auto_save"], "auto_save", "Save conversations to disk.", true)}
        {text(["conversation", "storage_dir"], "storage_dir", "Empty = the platform data dir.")}
      </Card>

      <Card title="Network" note="retry · timeouts · http (flat keys)">
        <div className="grid gap-4 md:grid-cols-3">
          <div className="flex flex-col gap-2">
            <h4 className="text-xs font-semibold text-zinc-400">Retry</h4>
            {number(["retry", "max_retries"], "max_retries")}
            {number(["retry", "initial_delay_ms"], "initial_delay_ms")}
            {number(["retry", "max_delay_ms"], "max_delay_ms")}
            {number(["retry", "backoff_factor"], "backoff_factor")}
          </div>
          <div className="flex flex-col gap-2">
            <h4 className="text-xs font-semibold text-zinc-400">Timeouts</h4>
            {number(["timeouts", "tool_secs"], "tool_secs", "One tool call. Range 1..86400.")}
            {number(["timeouts", "delegate_secs"], "delegate_secs", "One delegation. Range 1..86400.")}
          </div>
          <div className="flex flex-col gap-2">
            <h4 className="flex items-center gap-2 text-xs font-semibold text-zinc-400">
              HTTP <Pill tone="amber">RESTART</Pill>
            </h4>
            {number(["http", "connect_timeout_secs"], "connect_timeout_secs", "0 = disabled.")}
            {number(["http", "read_timeout_secs"], "read_timeout_secs", "0 = disabled.")}
          </div>
        </div>
      </Card>

      <Card title="Uploads" note={RESTART}>
        {number(["uploads", "max_file_mb"], "max_file_mb", "Per-file ceiling. Range 1..1024.")}
        {number(["uploads", "max_files"], "max_files", "Per-message ceiling. Range 1..100.")}
      </Card>

      <Card>
        {number(["agent_max_turns"], "agent_max_turns", "Max tool turns per message.")}
        {check(["cost_tracking"], "cost_tracking", "Track token spend.", true)}
      </Card>

      {ctx.shell !== "mobile" && <PairingCard doc={doc} />}
    </div>
  );
}
