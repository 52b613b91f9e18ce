// One agent of a local profile: model, persona, instructions, skills, env,
// core guidance and its sub-agents.
import { useState } from "react";
import { useSettingsCtx } from "../context";
import { AliasSelect, Card, CheckRow, KeyValueRows, mapOfRows, NameFilterField, Pill, TextArea } from "../controls";
import { writeFilter } from "../nameFilter";
import { freeName, PERSONA_PRESETS, renameTarget } from "../profileModel";
import { textOf } from "../providerData";
import { useToast } from "../toast";
import { errorAt, getPath, insertKeyAt, mapKeys, renameKey, type KeyPath } from "../yamlDoc";
import { addButtonClass } from "./common";
import { useFilterMode } from "./ProfilePage";
import { useProfiles } from "./useProfiles";
import { Icon } from "../../ui/Icon";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const plural = (n: number, w: string) => `${n} ${w}${n === 1 ? "" : "s"}`;

export function AgentPage({ profile: P, agent: A }: { profile: string; agent: string }) {
  const { ctx, options } = useProfiles();
  const { toast } = useToast();
  const base: KeyPath = ["profiles", P, "agents", A];
  const at = (...rest: string[]): KeyPath => [...base, ...rest];
  const err = (...rest: string[]) => errorAt(ctx.errors, at(...rest));
  const agent = rec(getPath(ctx.doc, base));
  const isDefault = mapKeys(ctx.doc, ["profiles", P, "agents"])[0] === A;
  const model = textOf(agent.model) ?? "";
  const modelUnknown = model !== "" && !options.some((o) => o.alias === model);
  const persona = textOf(agent.persona);
  const builtin = ctx.meta?.builtin_persona ?? "";
  const [showBuiltin, setShowBuiltin] = useState(false);
  const [skills, setSkills] = useFilterMode(agent.skills, `${P}/${A}`, ctx.doc);
  const core = agent.core_guidance !== false;

  return (
    <div className="flex flex-col gap-4" data-testid="agent-page">
      <Card
        title={
          <span className="flex items-center gap-2">
            Agent {isDefault && <Pill tone="green">DEFAULT</Pill>}
          </span>
        }
        note={
          <>
            in profile [<code>{P}</code>] — its capabilities apply to this agent and every subagent.
          </>
        }
      >
        <AliasSelect
          label="model"
          value={model}
          options={options}
          emptyLabel=""
          unknownLabel={(a) => `${a} unknown ⚠`}
          path={at("model")}
          error={err("model") ?? (modelUnknown ? `Unknown model alias ${model}` : undefined)}
          hint="Starting model — /model can switch it per conversation."
          onChange={(a) => ctx.edit(at("model"), a || undefined)}
        />
        <TextArea
          label={
            <>
              persona <span className="text-zinc-500">(empty = built-in persona)</span>
            </>
          }
          ariaLabel="persona"
          rows={3}
          placeholder={persona === undefined ? builtin.split("\n")[0] : undefined}
          value={persona ?? ""}
          path={at("persona")}
          error={err("persona")}
          onChange={(t) => ctx.edit(at("persona"), t || undefined)}
        >
          <div className="flex flex-wrap gap-1">
            {PERSONA_PRESETS.map((p) => (
              <button key={p.label} type="button" className="rounded-full bg-zinc-800 px-2 py-0.5 text-xs" onClick={() => ctx.edit(at("persona"), p.persona)}>
                {p.label}
              </button>
            ))}
            {builtin && (
              <button type="button" className="text-xs text-sky-400 hover:underline" onClick={() => setShowBuiltin(!showBuiltin)}>
                {showBuiltin ? "Hide built-in persona" : "Show built-in persona"}
              </button>
            )}
          </div>
          {showBuiltin && <pre className="rounded bg-zinc-900 p-2 text-xs whitespace-pre-wrap text-zinc-400">{builtin}</pre>}
        </TextArea>
        <TextArea
          label={
            <>
              Instructions (prompt) <span className="text-zinc-500">(→ # Instructions in the system prompt)</span>
            </>
          }
          ariaLabel="prompt"
          rows={2}
          placeholder="Task-level instructions appended to the system prompt…"
          value={textOf(agent.prompt) ?? ""}
          path={at("prompt")}
          error={err("prompt")}
          onChange={(t) => ctx.edit(at("prompt"), t || undefined)}
        />
        <NameFilterField
          label="skills filter"
          value={skills}
          universe={ctx.meta?.skills ?? []}
          path={at("skills")}
          error={err("skills")}
          onChange={(f) => {
            setSkills(f);
            ctx.edit(at("skills"), writeFilter(f));
          }}
        />
        <CheckRow
          label="agents_md"
          hint="Inject the repo's agents.md. Default on for the main agent."
          checked={agent.agents_md !== false}
          onChange={(v) => ctx.edit(at("agents_md"), v)}
        />
        <KeyValueRows label="env (agent-level, on top of the profile's)" value={agent.env} path={at("env")} error={err("env")} onChange={(rows) => ctx.edit(at("env"), mapOfRows(rows))} />
      </Card>

      <Card title="ADVANCED">
        <CheckRow
          label="core_guidance"
          hint={core ? "On — Corvane's built-in tool coaching follows your persona." : "Off — the persona is the whole system prompt head. No built-in coaching."}
          checked={core}
          path={at("core_guidance")}
          error={
            !core && persona === undefined
              ? (err("core_guidance") ?? "core_guidance: false needs a persona — with core guidance off, the persona is the whole prompt head")
              : err("core_guidance")
          }
          onChange={(v) => ctx.edit(at("core_guidance"), v)}
        />
      </Card>

      <Subagents base={base} agentModel={model} toast={toast} />
    </div>
  );
}

function Subagents({ base, agentModel, toast }: { base: KeyPath; agentModel: string; toast: (t: string, k?: "info" | "error") => void }) {
  const ctx = useSettingsCtx();
  const { options } = useProfiles();
  const subsPath: KeyPath = [...base, "subagents"];
  const subs = Object.entries(rec(getPath(ctx.doc, subsPath)));
  const keys = subs.map(([k]) => k);
  const [kept, setKept] = useState<unknown>(null);
  const restore = () => {
    ctx.edit(subsPath, kept);
    setKept(null);
  };
  return (
    <Card
      title={
        <span className="flex items-center gap-2">
          Subagents {subs.length > 0 && <span className="text-zinc-500">· {plural(subs.length, "subagent")}</span>}
          {kept !== null && (
            <button type="button" className="rounded bg-zinc-800 px-2 py-0.5 text-xs" onClick={restore}>
              Undo
            </button>
          )}
        </span>
      }
    >
      <CheckRow
        label="Subagents"
        hint={subs.length > 0 ? "delegate is on automatically when the agent has subagents." : "Single agent — no delegate tool."}
        checked={subs.length > 0}
        onChange={(on) => {
          if (!on && subs.length > 0) {
            setKept(getPath(ctx.doc, subsPath));
            ctx.edit(subsPath, undefined);
            toast(`${plural(subs.length, "subagent")} removed from the draft`);
          } else if (on) {
            if (kept !== null) restore();
            else ctx.edit(subsPath, { helper: { prompt: "" } });
          }
        }}
      />
      {subs.map(([role, def]) => (
        <Subagent key={role} path={[...subsPath, role]} role={role} def={rec(def)} keys={keys} agentModel={agentModel} options={options} toast={toast} />
      ))}
      <button
        type="button"
        className={addButtonClass}
        onClick={() => ctx.mutate((d) => insertKeyAt(d, subsPath, Number.MAX_SAFE_INTEGER, freeName("helper", keys), { prompt: "" }))}
      >
        + Add subagent
      </button>
    </Card>
  );
}

function Subagent(props: {
  path: KeyPath;
  role: string;
  def: Rec;
  keys: string[];
  agentModel: string;
  options: ReturnType<typeof useProfiles>["options"];
  toast: (t: string) => void;
}) {
  const { path, role, def, keys, agentModel, options, toast } = props;
  const ctx = useSettingsCtx();
  const at = (f: string): KeyPath => [...path, f];
  const err = (f: string) => errorAt(ctx.errors, at(f));
  const [nameText, setNameText] = useState(role);
  const [skills, setSkills] = useFilterMode(def.skills, path.join("/"), ctx.doc);
  const model = textOf(def.model) ?? "";
  const unknown = model !== "" && !options.some((o) => o.alias === model);
  const prompt = typeof def.prompt === "string" ? def.prompt : "";
  const blank = prompt.trim() === "";
  const parent = path.slice(0, -1);
  return (
    <div className="flex flex-col gap-2 rounded border border-zinc-800 p-3" data-testid={`subagent-${role}`}>
      <div className="flex items-center gap-2">
        <input
          aria-label="name"
          className="rounded border border-zinc-700 bg-zinc-900 px-2 py-1 font-mono text-sm"
          placeholder="role key"
          value={nameText}
          onChange={(e) => {
            setNameText(e.target.value);
            const to = renameTarget(role, e.target.value, keys);
            if (to) ctx.mutate((d) => renameKey(d, parent, role, to));
          }}
          onBlur={() => setNameText(role)}
        />
        <button
          type="button"
          title="Remove subagent"
          className="ml-auto text-xs text-red-400 hover:underline"
          onClick={() => {
            ctx.edit(path, undefined);
            toast(`Removed ${role}`);
          }}
        >
          <Icon name="close" text="✕" /> remove
        </button>
      </div>
      <AliasSelect
        label="model"
        value={model}
        options={options}
        emptyLabel={`inherits ${agentModel || "the agent model"}`}
        unknownLabel={(a) => `${a} ⚠`}
        path={at("model")}
        error={err("model") ?? (unknown ? `Unknown model alias ${model}` : undefined)}
        onChange={(a) => ctx.edit(at("model"), a || undefined)}
      />
      <TextArea
        label={
          <>
            prompt <span className="text-red-400">REQUIRED</span>
          </>
        }
        ariaLabel="prompt"
        rows={2}
        placeholder="What this subagent is for…"
        value={prompt}
        path={at("prompt")}
        error={err("prompt") ?? (blank ? "Required — a subagent needs a prompt." : undefined)}
        onChange={(t) => ctx.edit(at("prompt"), t)}
      />
      <NameFilterField
        label="skills filter"
        value={skills}
        universe={ctx.meta?.skills ?? []}
        path={at("skills")}
        onChange={(f) => {
          setSkills(f);
          ctx.edit(at("skills"), writeFilter(f));
        }}
      />
      <CheckRow label="agents_md" hint="Default off for subagents." checked={def.agents_md === true} onChange={(v) => ctx.edit(at("agents_md"), v)} />
      <KeyValueRows label="env" value={def.env} path={at("env")} onChange={(rows) => ctx.edit(at("env"), mapOfRows(rows))} />
    </div>
  );
}
