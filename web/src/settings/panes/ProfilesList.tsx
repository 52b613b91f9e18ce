// The profiles list: one card per profile in file order (the first is the
// default), new local and remote profiles.
import { useState } from "react";
import { scanQrCode, shellKind } from "../../shell";
import { Card, Pill } from "../controls";
import { useToast } from "../toast";
import { capabilitySummary, freeName, isRemote, parsePairingLink, remoteFromLink, subagentSummary } from "../profileModel";
import { textOf } from "../providerData";
import { getPath, insertKeyAt, mapKeys, moveKeyToFront, setPath } from "../yamlDoc";
import { addButtonClass } from "./common";
import { useProfiles } from "./useProfiles";
import { Button } from "../../ui/Button";
import { IconText } from "../../ui/Icon";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});

export function DefaultBadge({ global }: { global: boolean }) {
  return <Pill tone="green">{global ? "GLOBAL DEFAULT" : "DEFAULT"}</Pill>;
}

export function ShadowBadge({ name, scope }: { name: string; scope: "global" | "repo" }) {
  return scope === "global" ? <Pill tone="amber">shadowed in this repo</Pill> : <Pill tone="green">{`overrides global ${name}`}</Pill>;
}

export function ProfilesList({ onOpenProfile }: { onOpenProfile: (name: string) => void }) {
  const { ctx, keys, otherScopeNames, firstAlias, globalDefault } = useProfiles();
  const { toast } = useToast();
  const [pasting, setPasting] = useState(false);
  const [link, setLink] = useState("");
  const [linkError, setLinkError] = useState<string | null>(null);
  const profiles = rec(getPath(ctx.doc, ["profiles"]));

  const makeDefault = (name: string) => {
    let moved = false;
    ctx.mutate((d) => {
      moved = moveKeyToFront(d, ["profiles"], name);
    });
    if (moved) toast(`${name} is now the ${globalDefault ? "global " : ""}default profile`);
    else toast(`no such profile: ${name}`, "error");
  };

  const addRemote = () => {
    const parsed = parsePairingLink(link);
    if ("error" in parsed) {
      setLinkError(parsed.error);
      return;
    }
    const { name, entry } = remoteFromLink(parsed);
    ctx.mutate((d) => {
      if (mapKeys(d, ["profiles"]).includes(name)) setPath(d, ["profiles", name], entry);
      else insertKeyAt(d, ["profiles"], Number.MAX_SAFE_INTEGER, name, entry);
    });
    setPasting(false);
    setLink("");
    setLinkError(null);
    onOpenProfile(name);
  };

  return (
    <div className="flex flex-col gap-3" data-testid="profiles-list">
      <Card title={ctx.scope === "global" ? "Global profiles" : "Repo profiles"} note="ordered — the first is the default">
        <p className="text-sm text-zinc-400">
          A profile = capabilities (tools, MCP access, env, memory, knowledge, UI) + its ordered agents. Capabilities apply identically to the
          agent and all its subagents.
        </p>
      </Card>
      {keys.map((name, i) => {
        const entry = rec(profiles[name]);
        const agents = Object.entries(rec(entry.agents));
        return (
          <div
            key={name}
            role="button"
            tabIndex={0}
            data-testid={`profile-card-${name}`}
            className="flex cursor-pointer items-start gap-3 rounded-lg border border-zinc-800 bg-zinc-900/40 p-3 hover:border-zinc-600"
            onClick={() => onOpenProfile(name)}
            onKeyDown={(e) => e.key === "Enter" && onOpenProfile(name)}
          >
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-semibold">{name}</span>
                {i === 0 && <DefaultBadge global={globalDefault} />}
                {isRemote(entry) && <Pill>remote</Pill>}
                {textOf(rec(entry.ui).color) && <span className="text-xs text-zinc-400">{rec(entry.ui).color as string}</span>}
                {otherScopeNames.includes(name) && <ShadowBadge name={name} scope={ctx.scope} />}
              </div>
              {agents.map(([a, def], j) => (
                <div key={a} className="text-xs text-zinc-400">
                  {a} · {textOf(rec(def).model) ?? ""} · <IconText text={subagentSummary(def)} />
                  {j === 0 && <span className="ml-2 text-emerald-400">DEFAULT</span>}
                </div>
              ))}
              {!isRemote(entry) && <div className="text-xs text-zinc-500"><IconText text={capabilitySummary(entry).join(" · ")} /></div>}
            </div>
            {i > 0 && (
              <button
                type="button"
                className="rounded bg-zinc-800 px-2 py-0.5 text-xs"
                onClick={(e) => {
                  e.stopPropagation();
                  makeDefault(name);
                }}
              >
                {globalDefault ? "Make global default" : "Make default"}
              </button>
            )}
            <span className="text-zinc-500">›</span>
          </div>
        );
      })}
      <div className="flex gap-2">
        <button
          type="button"
          className={addButtonClass}
          onClick={() =>
            ctx.mutate((d) => insertKeyAt(d, ["profiles"], Number.MAX_SAFE_INTEGER, freeName("new-profile", keys), { agents: { main: { model: firstAlias } } }))
          }
        >
          + New profile
        </button>
        <button type="button" className={addButtonClass} onClick={() => setPasting(true)}>
          + Add remote profile
        </button>
      </div>
      {pasting && (
        <div className="flex flex-col gap-2 rounded border border-zinc-700 p-3">
          <label className="text-sm text-zinc-300" htmlFor="pairing-link">
            Paste a pairing link (Settings → General → Connect a phone, on the remote server).
          </label>
          <input
            id="pairing-link"
            className="rounded border border-zinc-700 bg-zinc-900 px-2 py-1 font-mono text-sm"
            placeholder="https://host:port/?token=…&ca=sha256:…"
            value={link}
            onChange={(e) => setLink(e.target.value)}
          />
          <div className="flex gap-2">
            <button type="button" className="rounded bg-sky-700 px-3 py-1 text-sm text-white" onClick={addRemote}>
              Add
            </button>
            {shellKind() === "mobile" && (
              <Button
                onClick={() =>
                  void scanQrCode().then((r) => {
                    if (r.kind === "ok") {
                      setLink(r.text);
                      setLinkError(null);
                    } else if (r.kind === "failed") {
                      setLinkError(r.message);
                    }
                  })
                }
              >
                Scan QR
              </Button>
            )}
            <Button
              onClick={() => {
                setPasting(false);
                setLinkError(null);
              }}
            >
              Cancel
            </Button>
          </div>
          {linkError && <div className="text-sm text-red-400">{linkError}</div>}
        </div>
      )}
    </div>
  );
}
