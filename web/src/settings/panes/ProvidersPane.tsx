// "Providers & Models": the providers list of the global file, each with its
// declared models and their aliases.
import { useState } from "react";
import { Card, CheckRow, Pill, SecretField, SelectField, TextArea, TextField, TriState, type TriValue } from "../controls";
import {
  BASE_URLS,
  CACHING_MODES,
  MODEL_PRESETS,
  numOf,
  parseExtraParams,
  PROVIDER_TYPES,
  providerType,
  textOf,
  type ProviderType,
} from "../providerData";
import { appendItem, errorAt, getPath, removeItem, type KeyPath } from "../yamlDoc";
import { addButtonClass, ReadOnlyStrip, useMachineWide } from "./common";
import { Notice } from "../../ui/Notice";
import { Icon } from "../../ui/Icon";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function ProvidersPane() {
  const { ctx, readOnly, doc, edit, mutate } = useMachineWide();
  const providers = list(getPath(doc, ["providers"]));
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const toggle = (key: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });
  return (
    <div className="flex flex-col gap-4" data-testid="providers-pane">
      <Card title="Providers" note="aliases are picked per agent — no default_model">
        <p className="text-sm text-zinc-400">
          Every provider declares models with globally unique <code>alias</code>es. Agents pick an alias; <code>/model</code> switches it per
          conversation.
        </p>
      </Card>
      {ctx.edition === "local" && (
        <Notice tone="info">
          Your messages are sent to the AI provider you configure, using your own API key.
        </Notice>
      )}
      {readOnly && <ReadOnlyStrip />}
      {providers.map((p, i) => (
        <ProviderCard
          key={i}
          index={i}
          entry={rec(p)}
          readOnly={readOnly}
          edit={edit}
          remove={() => mutate((d) => removeItem(d, ["providers"], i))}
          addModel={(m) => mutate((d) => appendItem(d, ["providers", i, "models"], m))}
          removeModel={(j) => mutate((d) => removeItem(d, ["providers", i, "models"], j))}
          expanded={expanded}
          toggle={toggle}
        />
      ))}
      <button
        type="button"
        className={addButtonClass}
        disabled={readOnly}
        onClick={() =>
          mutate((d) => appendItem(d, ["providers"], { name: "provider", type: "openrouter", base_url: BASE_URLS.openrouter, models: [] }))
        }
      >
        + Add provider
      </button>
    </div>
  );
}

function ProviderCard(props: {
  index: number;
  entry: Rec;
  readOnly: boolean;
  edit: (p: KeyPath, v: unknown) => void;
  remove: () => void;
  addModel: (m: unknown) => void;
  removeModel: (j: number) => void;
  expanded: Set<string>;
  toggle: (key: string) => void;
}) {
  const { index: i, entry, readOnly, edit } = props;
  const { ctx } = useMachineWide();
  const type = providerType(textOf(entry.type));
  const at = (...rest: (string | number)[]): KeyPath => ["providers", i, ...rest];
  const models = list(entry.models);
  return (
    <Card
      testId={`provider-${i}`}
      title={
        <span className="flex items-center gap-2">
          {textOf(entry.name) ?? "unnamed provider"}
          <Pill>{type}</Pill>
        </span>
      }
    >
      <button type="button" title="Remove provider" className="-mt-8 self-end text-zinc-400 hover:text-red-400" disabled={readOnly} onClick={props.remove}>
        <Icon name="close" text="✕" />
      </button>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <SelectField
          label="type"
          value={type}
          options={PROVIDER_TYPES}
          disabled={readOnly}
          path={at("type")}
          error={errorAt(ctx.errors, at("type"))}
          onChange={(t) => {
            edit(at("type"), t);
            edit(at("base_url"), BASE_URLS[t as ProviderType]);
          }}
        />
        <TextField label="name" value={entry.name} disabled={readOnly} path={at("name")} error={errorAt(ctx.errors, at("name"))} onChange={(v) => edit(at("name"), v)} />
        <TextField
          label="base_url"
          value={entry.base_url}
          disabled={readOnly || type === "openrouter"}
          hint={type === "openrouter" ? "Fixed for OpenRouter." : undefined}
          path={at("base_url")}
          error={errorAt(ctx.errors, at("base_url"))}
          onChange={(v) => edit(at("base_url"), v)}
        />
        <SecretField
          label="api_key"
          value={entry.api_key}
          disabled={readOnly}
          hint={type === "ollama" || type === "llamacpp" ? "Optional for local servers." : undefined}
          path={at("api_key")}
          error={errorAt(ctx.errors, at("api_key"))}
          onChange={(v) => edit(at("api_key"), v)}
        />
      </div>
      <div className="flex flex-col gap-1">
        {models.length === 0 && <p className="text-sm text-zinc-500">No models declared.</p>}
        {models.map((m, j) => (
          <ModelRow
            key={j}
            provider={i}
            index={j}
            type={type}
            entry={rec(m)}
            readOnly={readOnly}
            edit={edit}
            open={props.expanded.has(`${i}:${j}`)}
            toggle={() => props.toggle(`${i}:${j}`)}
            remove={() => props.removeModel(j)}
          />
        ))}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={addButtonClass} disabled={readOnly} onClick={() => props.addModel({ name: "", alias: "" })}>
          + Add model
        </button>
        <span className="text-xs text-zinc-500">presets:</span>
        {MODEL_PRESETS[type].map((p) => (
          <button
            key={p.name}
            type="button"
            title={p.name}
            disabled={readOnly}
            className="rounded-full bg-zinc-800 px-2 py-0.5 text-xs text-zinc-300 hover:bg-zinc-700"
            onClick={() => props.addModel({ ...p })}
          >
            {p.alias}
          </button>
        ))}
      </div>
    </Card>
  );
}

const visionOf = (v: unknown): TriValue => (v === true ? "on" : v === false ? "off" : "auto");
const dash = (v: unknown) => (v === undefined ? "—" : String(v));

function ModelRow(props: {
  provider: number;
  index: number;
  type: ProviderType;
  entry: Rec;
  readOnly: boolean;
  edit: (p: KeyPath, v: unknown) => void;
  open: boolean;
  toggle: () => void;
  remove: () => void;
}) {
  const { provider: i, index: j, type, entry, readOnly, edit } = props;
  const { ctx } = useMachineWide();
  const at = (field: string): KeyPath => ["providers", i, "models", j, field];
  const err = (field: string) => errorAt(ctx.errors, at(field));
  const vision = visionOf(entry.vision);
  const [advanced, setAdvanced] = useState(false);
  const hasError = ctx.errors.some((e) => e.path.length > 4 && e.path[0] === "providers" && e.path[1] === i && e.path[3] === j);
  const open = props.open || hasError;
  return (
    <div className="rounded border border-zinc-800" data-testid={`model-${i}-${j}`}>
      <div className="flex items-center gap-3 px-2 py-1 font-mono text-xs">
        <button type="button" title={open ? "Collapse" : "Expand"} onClick={props.toggle}>
          {open ? <Icon name="chevronDown" text="▾" /> : <Icon name="chevronRight" text="▸" />}
        </button>
        <span className="w-48 truncate">{textOf(entry.name) ?? "—"}</span>
        <span className="w-24 truncate text-sky-300">{textOf(entry.alias) ?? "—"}</span>
        <span className="w-16">{dash(numOf(entry.max_tokens))}</span>
        <span className="w-12">{dash(numOf(entry.temperature))}</span>
        <Pill tone={vision === "on" ? "green" : vision === "off" ? "red" : "neutral"}>{vision}</Pill>
        <span className="ml-auto text-zinc-500">
          {type === "anthropic" ? (textOf(entry.prompt_caching) ?? "auto") : type === "ollama" ? dash(numOf(entry.context_size)) : "—"}
        </span>
      </div>
      {open && (
        <div className="grid grid-cols-1 gap-3 border-t border-zinc-800 p-3 md:grid-cols-2">
          <TextField label="name" value={entry.name} disabled={readOnly} path={at("name")} error={err("name")} onChange={(v) => edit(at("name"), v)} />
          <TextField
            label="alias"
            value={entry.alias}
            hint="Globally unique across providers."
            disabled={readOnly}
            path={at("alias")}
            error={err("alias")}
            onChange={(v) => edit(at("alias"), v)}
          />
          <TextField type="number" label="max_tokens" value={entry.max_tokens} disabled={readOnly} path={at("max_tokens")} error={err("max_tokens")} onChange={(v) => edit(at("max_tokens"), v)} />
          <TextField type="number" label="temperature" value={entry.temperature} disabled={readOnly} path={at("temperature")} error={err("temperature")} onChange={(v) => edit(at("temperature"), v)} />
          <TextField
            type="number"
            label="context"
            hint="Empty = auto-detect."
            value={entry.context_size}
            disabled={readOnly}
            path={at("context_size")}
            error={err("context_size")}
            onChange={(v) => edit(at("context_size"), v)}
          />
          <TriState
            label="vision"
            value={vision}
            disabled={readOnly}
            path={at("vision")}
            error={err("vision")}
            onChange={(v) => edit(at("vision"), v === "auto" ? undefined : v === "on")}
          />
          {type === "anthropic" && (
            <SelectField
              label="prompt_caching"
              value={textOf(entry.prompt_caching) ?? "auto"}
              options={CACHING_MODES}
              disabled={readOnly}
              path={at("prompt_caching")}
              error={err("prompt_caching")}
              onChange={(m) => edit(at("prompt_caching"), m === "auto" ? undefined : m)}
            />
          )}
          {type !== "anthropic" && type !== "ollama" && (
            <ExtraParams value={entry.extra_params} readOnly={readOnly} path={at("extra_params")} serverError={err("extra_params")} edit={edit} />
          )}
          <div className="md:col-span-2">
            <button type="button" className="text-xs text-zinc-400 hover:text-white" onClick={() => setAdvanced(!advanced)}>
              {advanced ? <Icon name="chevronDown" text="▾" /> : <Icon name="chevronRight" text="▸" />} Advanced
            </button>
            {advanced && (
              <div className="mt-2 flex flex-col gap-1">
                <CheckRow
                  label="preserve_reasoning"
                  hint="Capture thinking blocks and replay them verbatim on the next turn."
                  checked={entry.preserve_reasoning !== false}
                  disabled={readOnly}
                  onChange={(v) => edit(at("preserve_reasoning"), v)}
                />
                <CheckRow
                  label="display_reasoning"
                  hint="Show captured thinking blocks in the web transcript."
                  checked={entry.display_reasoning === true}
                  disabled={readOnly}
                  onChange={(v) => edit(at("display_reasoning"), v)}
                />
              </div>
            )}
          </div>
          <button type="button" className="self-start text-xs text-red-400 hover:underline" disabled={readOnly} onClick={props.remove}>
            Remove model
          </button>
        </div>
      )}
    </div>
  );
}

function ExtraParams({
  value,
  readOnly,
  path,
  serverError,
  edit,
}: {
  value: unknown;
  readOnly: boolean;
  path: KeyPath;
  serverError?: string;
  edit: (p: KeyPath, v: unknown) => void;
}) {
  const [text, setText] = useState(() => (value === undefined ? "" : JSON.stringify(value, null, 2)));
  const [error, setError] = useState<string | undefined>();
  return (
    <TextArea
      label="extra_params"
      ariaLabel="extra_params"
      rows={2}
      mono
      placeholder='{"n_gpu_layers": -1}'
      value={text}
      disabled={readOnly}
      path={path}
      error={error ?? serverError}
      onChange={(t) => {
        setText(t);
        const r = parseExtraParams(t);
        if ("error" in r) {
          setError(r.error);
        } else {
          setError(undefined);
          edit(path, r.value);
        }
      }}
    />
  );
}
