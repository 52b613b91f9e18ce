// One profile: its name, its ordered agents and its capabilities, or the
// form of a remote profile.
import { useEffect, useState } from "react";
import { Card, CheckRow, Field, KeyValueRows, mapOfRows, NameFilterField, Pill, SecretField, SelectField, TextField } from "../controls";
import { readFilter, writeFilter, type FilterMode } from "../nameFilter";
import { duplicatePlace, freeName, hiddenTabs, isRemote, renameTarget, subagentSummary, TAB_COLOURS, tabsValue } from "../profileModel";
import { textOf } from "../providerData";
import { useToast } from "../toast";
import { errorAt, getPath, insertKeyAt, moveKeyToFront, renameKey, type KeyPath } from "../yamlDoc";
import { addButtonClass } from "./common";
import { DefaultBadge, ShadowBadge } from "./ProfilesList";
import { useProfiles } from "./useProfiles";
import { Button } from "../../ui/Button";
import { Notice } from "../../ui/Notice";
import { Icon, IconText } from "../../ui/Icon";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});

export interface ProfilePageProps {
  profile: string;
  activeProfile: string | null;
  onCopyToRepo: (name: string, entry: unknown) => void | Promise<void>;
  onOpenProfile: (name: string) => void;
  onOpenAgent: (profile: string, agent: string) => void;
}

export function ProfilePage({ profile: P, activeProfile, onCopyToRepo, onOpenProfile, onOpenAgent }: ProfilePageProps) {
  const { ctx, keys, otherScopeNames, globalDefault } = useProfiles();
  const { toast } = useToast();
  const entry = rec(getPath(ctx.doc, ["profiles", P]));
  const [nameText, setNameText] = useState(P);
  useEffect(() => setNameText(P), [P]);

  const rename = (typed: string) => {
    setNameText(typed);
    const to = renameTarget(P, typed, keys);
    if (!to) return;
    ctx.mutate((d) => renameKey(d, ["profiles"], P, to));
    onOpenProfile(to);
  };

  const duplicate = () => {
    const { copy, index } = duplicatePlace(P, keys);
    ctx.mutate((d) => insertKeyAt(d, ["profiles"], index, copy, getPath(d, ["profiles", P])));
    toast(`Duplicated as ${copy}`);
    onOpenProfile(copy);
  };

  const remove = () => {
    if (keys.length <= 1) {
      toast("A config needs at least one profile", "error");
      return;
    }
    ctx.edit(["profiles", P], undefined);
    toast(`Deleted ${P}`);
    onOpenProfile("");
  };

  return (
    <div className="flex flex-col gap-4" data-testid="profile-page">
      <div className="flex flex-wrap items-end gap-3">
        <Field label="Profile name">
          <input
            aria-label="Profile name"
            className="rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-lg font-semibold"
            value={nameText}
            onChange={(e) => rename(e.target.value)}
            onBlur={() => setNameText(P)}
          />
        </Field>
        {keys[0] === P && <DefaultBadge global={globalDefault} />}
        {otherScopeNames.includes(P) && <ShadowBadge name={P} scope={ctx.scope} />}
        <span className="ml-auto flex gap-2">
          <Button onClick={duplicate}>
            Duplicate
          </Button>
          {ctx.scope === "global" && (
            <Button onClick={() => void onCopyToRepo(P, getPath(ctx.doc, ["profiles", P]))}>
              Copy to this repo
            </Button>
          )}
          <button type="button" className="rounded bg-red-900 px-3 py-1 text-sm" onClick={remove}>
            Delete
          </button>
        </span>
      </div>
      {isRemote(entry) ? <RemoteForm profile={P} entry={entry} /> : <LocalProfile profile={P} entry={entry} activeProfile={activeProfile} onOpenAgent={onOpenAgent} />}
    </div>
  );
}

function RemoteForm({ profile: P, entry }: { profile: string; entry: Rec }) {
  const { ctx } = useProfiles();
  const remote = rec(entry.remote);
  const at = (f: string): KeyPath => ["profiles", P, "remote", f];
  const err = (p: KeyPath) => errorAt(ctx.errors, p);
  const field = (f: string, hint?: string) => (
    <TextField label={`remote.${f}`} value={remote[f]} hint={hint} path={at(f)} error={err(at(f))} onChange={(v) => ctx.edit(at(f), v)} />
  );
  const colourPath: KeyPath = ["profiles", P, "ui", "color"];
  return (
    <Card title="Remote profile" note="relays to another Corvane — the remote owns the conversation">
      <p className="text-sm text-zinc-400">Takes effect on the next attach. No local capabilities here — agents and tools live on the remote server.</p>
      {field("url", "scheme://host[:port] — https, or http on loopback")}
      <SecretField
        label="remote.token"
        value={remote.token}
        hint="The remote server's web token (from its pairing link). Never sent to the remote in a URL."
        path={at("token")}
        error={err(at("token"))}
        onChange={(v) => ctx.edit(at("token"), v)}
      />
      {field("ca", textOf(remote.ca) ? "sha256:<fingerprint> from the pairing link, or system." : undefined)}
      {!textOf(remote.ca) && (
        <div className="text-xs text-amber-300">
          pin the server's CA (<code>ca: sha256:…</code> from its pairing link) or use <code>ca: system</code> for a publicly trusted certificate
        </div>
      )}
      {field("profile", "REQUIRED — the profile ON THE REMOTE")}
      {field("agent", "optional — pin one agent of that profile")}
      <SelectField
        label="ui.color"
        value={textOf(rec(entry.ui).color) ?? ""}
        options={[{ value: "", label: "(derived from the name)" }, ...TAB_COLOURS]}
        path={colourPath}
        error={err(colourPath)}
        onChange={(c) => ctx.edit(colourPath, c || undefined)}
      />
    </Card>
  );
}

// A filter keeps the mode the user picked while it writes nothing, until the
// document is replaced or another profile is shown.
export function useFilterMode(value: unknown, profile: string, doc: object): [FilterMode, (f: FilterMode) => void] {
  const read = readFilter(value);
  const [picked, setPicked] = useState<FilterMode | null>(null);
  const [key, setKey] = useState<[string, object]>([profile, doc]);
  if (key[0] !== profile || key[1] !== doc) {
    setKey([profile, doc]);
    setPicked(null);
  }
  const shown = picked && JSON.stringify(writeFilter(picked)) === JSON.stringify(writeFilter(read)) ? picked : read;
  return [shown, setPicked];
}

function LocalProfile({
  profile: P,
  entry,
  activeProfile,
  onOpenAgent,
}: {
  profile: string;
  entry: Rec;
  activeProfile: string | null;
  onOpenAgent: (profile: string, agent: string) => void;
}) {
  const { ctx, firstAlias } = useProfiles();
  const { toast } = useToast();
  const at = (...rest: string[]): KeyPath => ["profiles", P, ...rest];
  const err = (...rest: string[]) => errorAt(ctx.errors, at(...rest));
  const agents = Object.entries(rec(entry.agents));
  const agentKeys = agents.map(([a]) => a);
  const [tools, setTools] = useFilterMode(entry.tools, P, ctx.doc);
  const [mcps, setMcps] = useFilterMode(entry.mcps, P, ctx.doc);
  const [confirmHide, setConfirmHide] = useState(false);
  const globalMcpNames = (() => {
    const m = getPath(ctx.globalDoc, ["mcps"]);
    return (Array.isArray(m) ? m : []).map((s) => textOf(rec(s).name)).filter((n): n is string => !!n);
  })();
  const tabNames = ctx.meta?.tab_names ?? [];
  const hidden = hiddenTabs(rec(entry.ui).tabs, tabNames);
  const setHidden = (h: string[]) => ctx.edit(at("ui", "tabs"), tabsValue(h, tabNames));
  const vectorOn = entry.vector_db !== undefined;
  const vdb = rec(entry.vector_db);
  const emb = rec(vdb.embeddings);

  return (
    <div className="flex flex-col gap-4">
      <Notice>
        Capabilities below (Tools, MCP access, Environment, Memory, Knowledge, Interface) apply identically to the agent and all its subagents.
      </Notice>
      <Card title="Agents" note="ordered — first is the default for this profile">
        {agents.map(([a, def], i) => (
          <div key={a} className="flex items-center gap-3 rounded px-2 py-1 hover:bg-zinc-800/60" data-testid={`agent-row-${a}`}>
            <button type="button" className="font-semibold text-sky-300 hover:underline" onClick={() => onOpenAgent(P, a)}>
              {a}
            </button>
            {i === 0 && <Pill tone="green">DEFAULT</Pill>}
            <span className="font-mono text-xs text-zinc-400">{textOf(rec(def).model) ?? ""}</span>
            <span className="text-xs text-zinc-500"><IconText text={subagentSummary(def)} /></span>
            <span className="ml-auto flex items-center gap-2">
              {i > 0 && (
                <button type="button" className="rounded bg-zinc-800 px-2 py-0.5 text-xs" onClick={() => ctx.mutate((d) => moveKeyToFront(d, at("agents"), a))}>
                  Make default
                </button>
              )}
              <button
                type="button"
                title="Delete agent"
                className="text-zinc-400 hover:text-red-400"
                onClick={() => {
                  if (agents.length <= 1) toast("A profile needs at least one agent", "error");
                  else ctx.edit(at("agents", a), undefined);
                }}
              >
                <Icon name="close" text="✕" />
              </button>
              <button type="button" className="text-zinc-500" onClick={() => onOpenAgent(P, a)}>
                ›
              </button>
            </span>
          </div>
        ))}
        <button
          type="button"
          className={addButtonClass}
          onClick={() => ctx.mutate((d) => insertKeyAt(d, at("agents"), Number.MAX_SAFE_INTEGER, freeName("agent", agentKeys), { model: firstAlias }))}
        >
          + Add agent
        </button>
      </Card>

      <Card title="Tools" note="built-in tools">
        <NameFilterField
          label="Built-in tools"
          value={tools}
          universe={ctx.meta?.builtin_tools ?? []}
          path={at("tools")}
          error={err("tools")}
          onChange={(f) => {
            setTools(f);
            ctx.edit(at("tools"), writeFilter(f));
          }}
        />
        {(ctx.meta?.builtin_tools.length ?? 0) === 0 && <p className="text-xs text-zinc-500">No built-in tools — the agent can only talk (and use MCP tools).</p>}
        <p className="text-xs text-zinc-500">delegate is on automatically when the agent has subagents — it is not in this list.</p>
        <CheckRow
          label="Let fetch_url send POST requests"
          hint="Not a security boundary while bash is enabled."
          checked={rec(entry.fetch_url).allow_post === true}
          onChange={(v) => ctx.edit(at("fetch_url", "allow_post"), v)}
        />
      </Card>

      <Card title="MCP access" note="over the global mcps servers">
        {globalMcpNames.length === 0 ? (
          <p className="text-sm text-zinc-500">No MCP servers declared globally.</p>
        ) : (
          <NameFilterField
            label="MCP servers"
            value={mcps}
            universe={globalMcpNames}
            emptyNote="only [] — no MCP tools at all"
            path={at("mcps")}
            error={err("mcps")}
            onChange={(f) => {
              setMcps(f);
              ctx.edit(at("mcps"), writeFilter(f));
            }}
          />
        )}
      </Card>

      <Card title="Environment" note="base bash env">
        <p className="text-sm text-zinc-400">
          Base bash env, exported to bash for the agent and its subagents. MCP servers get their own env from mcps[].env.
        </p>
        <KeyValueRows label="env (KEY=value)" value={entry.env} path={at("env")} error={err("env")} onChange={(rows) => ctx.edit(at("env"), mapOfRows(rows))} />
      </Card>

      <Card title="Memory">
        <CheckRow
          label="Memory"
          hint="Injects memory.md and auto-compacts an oversized one."
          checked={rec(entry.memory).enabled !== false}
          onChange={(v) => ctx.edit(at("memory", "enabled"), v)}
        />
        <TextField
          type="number"
          label="threshold_bytes"
          hint="bytes — empty = default"
          value={rec(entry.memory).threshold_bytes}
          path={at("memory", "threshold_bytes")}
          error={err("memory", "threshold_bytes")}
          onChange={(v) => ctx.edit(at("memory", "threshold_bytes"), v)}
        />
      </Card>

      <Card
        title={
          <span className="flex items-center gap-2">
            Knowledge <Pill tone="green">reload-safe</Pill>
          </span>
        }
      >
        <CheckRow
          label="Enable Knowledge (vector_db)"
          hint="Absent = off: the doc_index / doc_search tools are skipped for this profile."
          checked={vectorOn}
          onChange={(v) => ctx.edit(at("vector_db"), v ? { embeddings: {} } : undefined)}
        />
        {vectorOn && (
          <>
            <TextField
              label="db_path"
              value={vdb.db_path}
              hint={ctx.scope === "repo" ? "Relative paths resolve against this repo." : "Relative paths resolve against each session's working directory."}
              path={at("vector_db", "db_path")}
              error={err("vector_db", "db_path")}
              onChange={(v) => ctx.edit(at("vector_db", "db_path"), v)}
            />
            <TextField
              label="embeddings.base_url"
              value={emb.base_url}
              path={at("vector_db", "embeddings", "base_url")}
              error={err("vector_db", "embeddings", "base_url")}
              onChange={(v) => ctx.edit(at("vector_db", "embeddings", "base_url"), v)}
            />
            <SecretField
              label="embeddings.api_key"
              hint="Optional for local servers."
              value={emb.api_key}
              path={at("vector_db", "embeddings", "api_key")}
              error={err("vector_db", "embeddings", "api_key")}
              onChange={(v) => ctx.edit(at("vector_db", "embeddings", "api_key"), v)}
            />
            <TextField
              label="embeddings.model"
              hint="e.g. bge-m3, text-embedding-3-small, nomic-embed-text"
              value={emb.model}
              path={at("vector_db", "embeddings", "model")}
              error={err("vector_db", "embeddings", "model")}
              onChange={(v) => ctx.edit(at("vector_db", "embeddings", "model"), v)}
            />
            <TextField
              type="number"
              label="embeddings.dimensions"
              hint="dims"
              value={emb.dimensions}
              path={at("vector_db", "embeddings", "dimensions")}
              error={err("vector_db", "embeddings", "dimensions")}
              onChange={(v) => ctx.edit(at("vector_db", "embeddings", "dimensions"), v)}
            />
            <p className="text-xs text-amber-300">Must match the model and any existing DB at db_path — a mismatch fails when the conversation starts.</p>
          </>
        )}
      </Card>

      <Card title="Interface" note="ui.tabs — checked = visible">
        <div className="flex flex-wrap gap-3">
          {tabNames.map((t) => (
            <label key={t} className="flex items-center gap-1 text-sm">
              <input
                type="checkbox"
                checked={!hidden.includes(t)}
                onChange={(e) => {
                  if (e.target.checked) setHidden(hidden.filter((h) => h !== t));
                  else if (t === "settings" && P === activeProfile) setConfirmHide(true);
                  else setHidden([...hidden, t]);
                }}
              />
              {t}
            </label>
          ))}
        </div>
        {confirmHide && (
          <div className="flex flex-col gap-2 rounded border border-amber-700 bg-amber-900/30 p-3 text-sm text-amber-100">
            <span>
              Hide Settings for '{P}'? This removes the <Icon name="gear" text="⚙" /> gear and Ctrl+, for the profile you are using. To get Settings back you will have to edit
              config.yaml by hand or switch profile.
            </span>
            <span className="flex gap-2">
              <button
                type="button"
                className="rounded bg-amber-700 px-2 py-0.5"
                onClick={() => {
                  setHidden([...hidden, "settings"]);
                  setConfirmHide(false);
                }}
              >
                Hide Settings
              </button>
              <button type="button" className="rounded bg-zinc-800 px-2 py-0.5" onClick={() => setConfirmHide(false)}>
                Cancel
              </button>
            </span>
          </div>
        )}
      </Card>
    </div>
  );
}

