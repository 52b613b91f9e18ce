// "MCP servers": the mcps list of the global file, one card per server.
import { useState } from "react";
import { Card, CheckRow, ChipList, KeyValueRows, mapOfRows, Pill, SecretField, SelectField, TextField } from "../controls";
import { authForKind, authKind, bearerAuth, MCP_AUTH_KINDS, MCP_TYPES, oauthAuth, textOf, type McpAuthKind } from "../providerData";
import { appendItem, errorAt, getPath, removeItem, type KeyPath } from "../yamlDoc";
import { addButtonClass, ReadOnlyStrip, useMachineWide } from "./common";
import { Notice } from "../../ui/Notice";
import { Icon } from "../../ui/Icon";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function McpPane() {
  const { readOnly, doc, mutate } = useMachineWide();
  const servers = getPath(doc, ["mcps"]);
  return (
    <div className="flex flex-col gap-4" data-testid="mcps-pane">
      <Notice tone="warn">
        <Icon name="warning" text="⚠" /> MCP server changes are <strong>restart-required</strong> — they take effect after a restart, not on <code>/new</code>.
      </Notice>
      {readOnly && <ReadOnlyStrip />}
      {(Array.isArray(servers) ? servers : []).map((s, i) => (
        <ServerCard key={i} index={i} entry={rec(s)} remove={() => mutate((d) => removeItem(d, ["mcps"], i))} />
      ))}
      <button type="button" className={addButtonClass} disabled={readOnly} onClick={() => mutate((d) => appendItem(d, ["mcps"], { name: "", type: "stdio" }))}>
        + Add MCP server
      </button>
    </div>
  );
}

const STATE_TONE: Record<string, "green" | "red"> = { connected: "green", failed: "red" };

function ServerCard({ index: i, entry, remove }: { index: number; entry: Rec; remove: () => void }) {
  const { ctx, readOnly, edit } = useMachineWide();
  const at = (...rest: string[]): KeyPath => ["mcps", i, ...rest];
  const err = (...rest: string[]) => errorAt(ctx.errors, at(...rest));
  const type = textOf(entry.type) ?? "stdio";
  const remote = type !== "stdio";
  const docKind = authKind(entry.auth);
  // The select keeps its own choice, and follows the document when its kind changes.
  const [kind, setKind] = useState<McpAuthKind>(docKind);
  const [seenKind, setSeenKind] = useState(docKind);
  if (seenKind !== docKind) {
    setSeenKind(docKind);
    setKind(docKind);
  }
  const auth = rec(entry.auth);
  const status = ctx.meta?.mcp_status.find((s) => s.name === entry.name);
  const name = textOf(entry.name);
  return (
    <Card
      testId={`mcp-${i}`}
      title={
        <span className="flex items-center gap-2">
          {name ?? "unnamed server"}
          <Pill>{type}</Pill>
          {status && <Pill tone={STATE_TONE[status.state] ?? "neutral"}>{status.state}</Pill>}
        </span>
      }
    >
      <div className="-mt-8 flex items-center gap-3 self-end">
        <CheckRow label="enabled" checked={entry.enabled !== false} disabled={readOnly} onChange={(v) => edit(at("enabled"), v)} />
        <button type="button" title="Remove server" className="text-zinc-400 hover:text-red-400" disabled={readOnly} onClick={remove}>
          <Icon name="close" text="✕" />
        </button>
      </div>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <TextField label="name" value={entry.name} disabled={readOnly} path={at("name")} error={err("name")} onChange={(v) => edit(at("name"), v)} />
        <SelectField label="type" value={type} options={MCP_TYPES} disabled={readOnly} path={at("type")} error={err("type")} onChange={(t) => edit(at("type"), t)} />
        {remote ? (
          <>
            <TextField label="url" value={entry.url} disabled={readOnly} path={at("url")} error={err("url")} onChange={(v) => edit(at("url"), v)} />
            <SelectField
              label="auth"
              value={kind}
              options={MCP_AUTH_KINDS}
              disabled={readOnly}
              path={at("auth")}
              error={err("auth")}
              onChange={(k) => {
                setKind(k as McpAuthKind);
                edit(at("auth"), authForKind(k as McpAuthKind, entry.auth));
              }}
            />
            {kind === "bearer" && (
              <SecretField
                label="token"
                testId={`mcp-${i}-token`}
                value={auth.token}
                disabled={readOnly}
                path={at("auth", "token")}
                error={err("auth", "token")}
                onChange={(v) => edit(at("auth"), bearerAuth(v))}
              />
            )}
            {kind === "oauth" && (
              <>
                <TextField
                  label="client_id"
                  value={auth.client_id}
                  disabled={readOnly}
                  path={at("auth", "client_id")}
                  error={err("auth", "client_id")}
                  onChange={(v) => edit(at("auth"), oauthAuth(v, textOf(auth.client_secret), strs(auth.scopes)))}
                />
                <SecretField
                  label="client_secret"
                  value={auth.client_secret}
                  disabled={readOnly}
                  path={at("auth", "client_secret")}
                  error={err("auth", "client_secret")}
                  onChange={(v) => edit(at("auth"), oauthAuth(textOf(auth.client_id), v, strs(auth.scopes)))}
                />
                <ChipList
                  label="scopes"
                  placeholder="add scope"
                  value={strs(auth.scopes)}
                  disabled={readOnly}
                  path={at("auth", "scopes")}
                  error={err("auth", "scopes")}
                  onChange={(v) => edit(at("auth"), oauthAuth(textOf(auth.client_id), textOf(auth.client_secret), v))}
                />
              </>
            )}
            <div className="md:col-span-2">
              <KeyValueRows
                label="headers"
                value={entry.headers}
                disabled={readOnly}
                path={at("headers")}
                error={err("headers")}
                onChange={(rows) => edit(at("headers"), mapOfRows(rows))}
              />
            </div>
          </>
        ) : (
          <>
            <TextField label="command" value={entry.command} disabled={readOnly} path={at("command")} error={err("command")} onChange={(v) => edit(at("command"), v)} />
            <ChipList
              label="args"
              placeholder="add arg"
              value={strs(entry.args)}
              disabled={readOnly}
              path={at("args")}
              error={err("args")}
              onChange={(v) => edit(at("args"), v.length > 0 ? v : undefined)}
            />
            <div className="md:col-span-2">
              <KeyValueRows label="env" value={entry.env} disabled={readOnly} path={at("env")} error={err("env")} onChange={(rows) => edit(at("env"), mapOfRows(rows))} />
            </div>
          </>
        )}
      </div>
      {textOf(entry.auth_token) && !(entry.auth && typeof entry.auth === "object" && !Array.isArray(entry.auth)) && (
        <Notice tone="warn">
          <code>auth_token</code> — Deprecated — use <code>auth: bearer</code>.
        </Notice>
      )}
    </Card>
  );
}
