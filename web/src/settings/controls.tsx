// The small form controls the settings panes are built from. Each shows a
// label, an optional grey hint and an optional problem in red; a control that
// holds a list keeps its own rows while the user types and takes the outside
// value again only when it differs from them.
import { useContext, useState, type ReactNode } from "react";
import { SettingsContext } from "./context";
import { chooseMode, type FilterMode, type FilterModeName } from "./nameFilter";
import { joinPath, type KeyPath } from "./yamlDoc";
import { Icon } from "../ui/Icon";

const inputClass = (error?: string) =>
  `w-full rounded border bg-zinc-900 px-2 py-1 text-sm text-zinc-100 outline-none focus:border-sky-500 disabled:opacity-60 ${
    error ? "border-red-500" : "border-zinc-700"
  }`;

/** The local copy of a value a control edits, re-taken when the outside differs. */
function useLocalCopy<T>(outside: T, same: (local: T, outside: T) => boolean): [T, (v: T) => void] {
  const [local, setLocal] = useState<T>(outside);
  // Compared by content: list values are rebuilt on every render.
  const key = JSON.stringify(outside) ?? "";
  const [seen, setSeen] = useState(key);
  if (seen !== key) {
    setSeen(key);
    if (!same(local, outside)) setLocal(outside);
  }
  return [local, setLocal];
}

function useFlashing(path?: KeyPath): boolean {
  const ctx = useContext(SettingsContext);
  return !!path && !!ctx?.flash && ctx.flash === joinPath(path);
}

export interface FieldProps {
  label?: ReactNode;
  hint?: ReactNode;
  error?: string;
  /** The key path the control edits; marks it while its problem is flashed. */
  path?: KeyPath;
}

export function Field({ label, hint, error, path, children }: FieldProps & { children: ReactNode }) {
  const flashing = useFlashing(path);
  return (
    <div
      className={`flex flex-col gap-1 rounded ${flashing ? "outline-2 outline-amber-400" : ""}`}
      data-flash={flashing ? "true" : undefined}
      data-invalid={error ? "true" : undefined}
      data-path={path ? joinPath(path) : undefined}
    >
      {label !== undefined && <label className="text-xs font-medium text-zinc-400">{label}</label>}
      {children}
      {hint && <div className="text-xs text-zinc-500">{hint}</div>}
      {error && (
        <div className="text-xs text-red-400" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

type TextFieldProps = FieldProps & {
  placeholder?: string;
  disabled?: boolean;
  testId?: string;
} & (
    | { type?: "text"; value: unknown; onChange: (v: string | undefined) => void }
    | { type: "number"; value: unknown; onChange: (v: number | undefined) => void }
  );

const shownText = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function TextField(props: TextFieldProps) {
  const { label, hint, error, path, placeholder, disabled, testId } = props;
  const outside = shownText(props.value);
  const parse = (t: string) => (props.type === "number" ? (t.trim() === "" ? undefined : Number(t)) : t === "" ? undefined : t);
  const [local, setLocal] = useLocalCopy(outside, (l, o) => parse(l) === parse(o) || (Number.isNaN(parse(l)) && o === ""));
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <input
        aria-label={typeof label === "string" ? label : undefined}
        data-testid={testId}
        type={props.type === "number" ? "number" : "text"}
        className={inputClass(error)}
        placeholder={placeholder}
        disabled={disabled}
        value={local}
        onChange={(e) => {
          const t = e.target.value;
          setLocal(t);
          const v = parse(t);
          if (props.type === "number") {
            if (v === undefined || (typeof v === "number" && Number.isFinite(v))) props.onChange(v as number | undefined);
          } else {
            props.onChange(v as string | undefined);
          }
        }}
      />
    </Field>
  );
}

export function CheckRow({
  label,
  hint,
  error,
  path,
  checked,
  onChange,
  disabled,
}: FieldProps & { checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  const flashing = useFlashing(path);
  return (
    <label
      className={`flex items-center justify-between gap-4 rounded py-1 ${flashing ? "outline-2 outline-amber-400" : ""}`}
      data-flash={flashing ? "true" : undefined}
      data-invalid={error ? "true" : undefined}
    >
      <span className="flex flex-col">
        <span className="text-sm text-zinc-200">{label}</span>
        {hint && <span className="text-xs text-zinc-500">{hint}</span>}
        {error && <span className="text-xs text-red-400">{error}</span>}
      </span>
      <input
        type="checkbox"
        className="h-4 w-4 accent-sky-500"
        aria-label={typeof label === "string" ? label : undefined}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}

export type Row = [string, string];

/** A map shown as rows: entries in order, non-text values as text. */
export function rowsOfMap(value: unknown): Row[] {
  if (!value || typeof value !== "object" || Array.isArray(value)) return [];
  return Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v) ?? ""]);
}

/** Rows as a map: blank keys dropped, a later key wins; no rows left is undefined. */
export function mapOfRows(rows: readonly Row[]): Record<string, string> | undefined {
  const out: Record<string, string> = {};
  for (const [k, v] of rows) {
    const key = k.trim();
    if (key) out[key] = v;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

const sameMap = (a: Record<string, string> | undefined, b: Record<string, string> | undefined) =>
  JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export function KeyValueRows({
  label,
  hint,
  error,
  path,
  value,
  onChange,
  disabled,
}: FieldProps & { value: unknown; onChange: (rows: Row[]) => void; disabled?: boolean }) {
  const outside = rowsOfMap(value);
  const [rows, setRows] = useLocalCopy<Row[]>(outside, (l, o) => sameMap(mapOfRows(l), mapOfRows(o)));
  const update = (next: Row[]) => {
    setRows(next);
    onChange(next);
  };
  return (
    <Field
      label={
        <span className="flex items-center gap-2">
          {label}
          <button type="button" className="text-sky-400 hover:underline" disabled={disabled} onClick={() => update([...rows, ["", ""]])}>
            + add row
          </button>
        </span>
      }
      hint={hint}
      error={error}
      path={path}
    >
      {rows.map(([k, v], i) => (
        <div key={i} className="flex gap-2">
          <input
            className={`${inputClass()} font-mono`}
            placeholder="KEY"
            value={k}
            disabled={disabled}
            onChange={(e) => update(rows.map((r, j) => (j === i ? [e.target.value, r[1]] : r)))}
          />
          <input
            className={`${inputClass()} font-mono`}
            placeholder="value"
            value={v}
            disabled={disabled}
            onChange={(e) => update(rows.map((r, j) => (j === i ? [r[0], e.target.value] : r)))}
          />
          <button
            type="button"
            title="Remove row"
            className="px-2 text-zinc-400 hover:text-red-400"
            disabled={disabled}
            onClick={() => update(rows.filter((_, j) => j !== i))}
          >
            <Icon name="close" text="✕" />
          </button>
        </div>
      ))}
    </Field>
  );
}

/** Adds the trimmed input to the list unless it is empty or already there. */
export function addChip(list: readonly string[], input: string): string[] | null {
  const item = input.trim();
  return item && !list.includes(item) ? [...list, item] : null;
}

export function ChipList({
  label,
  hint,
  error,
  path,
  value,
  onChange,
  placeholder,
  disabled,
}: FieldProps & { value: readonly string[]; onChange: (v: string[]) => void; placeholder?: string; disabled?: boolean }) {
  const [input, setInput] = useState("");
  const add = () => {
    const next = addChip(value, input);
    if (next) onChange(next);
    setInput("");
  };
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <div className="flex flex-wrap items-center gap-1">
        {value.map((item) => (
          <span key={item} className="flex items-center gap-1 rounded-full bg-zinc-800 px-2 py-0.5 font-mono text-xs">
            {item}
            <button
              type="button"
              title={`Remove ${item}`}
              className="text-zinc-400 hover:text-red-400"
              disabled={disabled}
              onClick={() => onChange(value.filter((x) => x !== item))}
            >
              <Icon name="close" text="✕" />
            </button>
          </span>
        ))}
        <input
          className={`${inputClass()} w-40 flex-none`}
          placeholder={placeholder ?? "add"}
          value={input}
          disabled={disabled}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" title="Add" className="rounded bg-zinc-800 px-2 text-sm" disabled={disabled} onClick={add}>
          +
        </button>
      </div>
    </Field>
  );
}

export type TriValue = "auto" | "on" | "off";

export function TriState({
  label,
  hint,
  error,
  path,
  value,
  onChange,
  disabled,
}: FieldProps & { value: TriValue; onChange: (v: TriValue) => void; disabled?: boolean }) {
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <div role="radiogroup" aria-label={typeof label === "string" ? label : undefined} className="flex gap-1">
        {(["auto", "on", "off"] as const).map((w) => (
          <button
            key={w}
            type="button"
            role="radio"
            aria-checked={value === w}
            disabled={disabled}
            className={`rounded-full px-3 py-0.5 text-xs ${value === w ? "bg-sky-700 text-white" : "bg-zinc-800 text-zinc-300"}`}
            onClick={() => onChange(w)}
          >
            {w}
          </button>
        ))}
      </div>
    </Field>
  );
}

const MODE_BUTTONS: { mode: FilterModeName; label: string; title: string }[] = [
  { mode: "all", label: "all", title: "Every tool — No filter." },
  { mode: "only", label: "allowlist", title: "Allowlist — Only the checked tools." },
  { mode: "disabled", label: "blocklist", title: "Blocklist — Remove the checked tools." },
];

export function NameFilterField({
  label,
  hint,
  error,
  path,
  value,
  universe,
  onChange,
  emptyNote,
  disabled,
}: FieldProps & {
  value: FilterMode;
  universe: readonly string[];
  onChange: (f: FilterMode) => void;
  emptyNote?: string;
  disabled?: boolean;
}) {
  const toggle = (name: string) =>
    onChange({
      mode: value.mode,
      names: value.names.includes(name) ? value.names.filter((n) => n !== name) : [...value.names, name],
    });
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <div className="flex gap-1">
        {MODE_BUTTONS.map((b) => (
          <button
            key={b.mode}
            type="button"
            title={b.title}
            aria-pressed={value.mode === b.mode}
            disabled={disabled}
            className={`rounded px-2 py-0.5 text-xs ${value.mode === b.mode ? "bg-sky-700 text-white" : "bg-zinc-800 text-zinc-300"}`}
            onClick={() => onChange(chooseMode(value, b.mode))}
          >
            {b.label}
          </button>
        ))}
      </div>
      {value.mode !== "all" && (
        <div className="flex flex-wrap gap-1">
          {universe.map((name) => {
            const on = value.names.includes(name);
            return (
              <button
                key={name}
                type="button"
                aria-pressed={on}
                disabled={disabled}
                className={`rounded-full px-2 py-0.5 font-mono text-xs ${on ? "bg-sky-800 text-white" : "bg-zinc-800 text-zinc-400"}`}
                onClick={() => toggle(name)}
              >
                {name}
              </button>
            );
          })}
        </div>
      )}
      {value.mode === "only" && value.names.length === 0 && (
        <div className="text-xs text-amber-400">{emptyNote ?? "Nothing checked — serializes as { enabled: false }."}</div>
      )}
    </Field>
  );
}

export function SecretField({
  label,
  hint,
  error,
  path,
  value,
  onChange,
  disabled,
  testId,
}: FieldProps & { value: unknown; onChange: (v: string | undefined) => void; disabled?: boolean; testId?: string }) {
  const [revealed, setRevealed] = useState(false);
  const text = typeof value === "string" ? value : "";
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <div className="flex gap-2">
        {revealed ? (
          <input
            aria-label={typeof label === "string" ? label : undefined}
            data-testid={testId}
            className={`${inputClass(error)} font-mono`}
            value={text}
            disabled={disabled}
            onChange={(e) => onChange(e.target.value === "" ? undefined : e.target.value)}
          />
        ) : (
          // As tall as a field even when empty: an empty box has no line.
          <div className={`${inputClass(error)} min-h-[1.875rem] font-mono text-zinc-400`} data-secret="hidden">
            {text ? "••••••••" : ""}
          </div>
        )}
        <button type="button" className="rounded bg-zinc-800 px-2 text-xs" onClick={() => setRevealed(!revealed)}>
          {revealed ? "Hide" : "Reveal"}
        </button>
      </div>
    </Field>
  );
}

export interface AliasOption {
  alias: string;
  provider: string;
  model: string;
}

export const aliasLabel = (o: AliasOption) => `${o.alias} — ${o.provider}/${o.model}`;

export function AliasSelect({
  label,
  hint,
  error,
  path,
  value,
  options,
  onChange,
  emptyLabel,
  unknownLabel,
  disabled,
}: FieldProps & {
  value: string;
  options: readonly AliasOption[];
  onChange: (alias: string) => void;
  /** The empty choice's text; no empty choice without it. */
  emptyLabel?: string;
  /** The text of the extra first option for a value no option has. */
  unknownLabel?: (alias: string) => string;
  disabled?: boolean;
}) {
  const known = value === "" || options.some((o) => o.alias === value);
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <select
        aria-label={typeof label === "string" ? label : undefined}
        className={inputClass(error || (!known ? "unknown" : undefined))}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      >
        {!known && <option value={value}>{unknownLabel ? unknownLabel(value) : value}</option>}
        {emptyLabel !== undefined && <option value="">{emptyLabel}</option>}
        {options.map((o) => (
          <option key={o.alias} value={o.alias}>
            {aliasLabel(o)}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function Breadcrumb({ items, onSelect }: { items: readonly string[]; onSelect: (index: number) => void }) {
  return (
    <nav aria-label="Breadcrumb" className="flex items-center gap-2 text-sm text-zinc-400">
      {items.map((item, i) => (
        <span key={i} className="flex items-center gap-2">
          {i > 0 && <span>›</span>}
          {i < items.length - 1 ? (
            <button type="button" className="hover:text-zinc-100 hover:underline" onClick={() => onSelect(i)}>
              {item}
            </button>
          ) : (
            <span aria-current="page" className="text-zinc-100">
              {item}
            </span>
          )}
        </span>
      ))}
    </nav>
  );
}

export type Tone = "green" | "amber" | "red" | "neutral";

const TONES: Record<Tone, string> = {
  green: "bg-live-bg text-live",
  amber: "bg-caution-bg text-caution",
  red: "bg-danger-bg text-danger",
  neutral: "bg-zinc-800 text-zinc-300",
};

export function Pill({ tone = "neutral", children, title }: { tone?: Tone; children: ReactNode; title?: string }) {
  return (
    <span title={title} data-tone={tone} className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${TONES[tone]}`}>
      {children}
    </span>
  );
}

/** A titled card the panes group their fields in. */
export function Card({ title, note, children, testId }: { title?: ReactNode; note?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-zinc-800 bg-zinc-900/40 p-4" data-testid={testId}>
      {(title || note) && (
        <header className="flex items-baseline gap-2">
          {title && <h3 className="text-sm font-semibold text-zinc-100">{title}</h3>}
          {note && <span className="text-xs text-zinc-500">{note}</span>}
        </header>
      )}
      {children}
    </section>
  );
}

export interface SelectOption {
  value: string;
  label?: string;
}

/** A labelled select over fixed choices; options given as texts show themselves. */
export function SelectField({
  label,
  hint,
  error,
  path,
  value,
  options,
  onChange,
  disabled,
}: FieldProps & { value: string; options: readonly (string | SelectOption)[]; onChange: (v: string) => void; disabled?: boolean }) {
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <select
        aria-label={typeof label === "string" ? label : undefined}
        className={inputClass(error)}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      >
        {options.map((o) => {
          const opt = typeof o === "string" ? { value: o } : o;
          return (
            <option key={opt.value} value={opt.value}>
              {opt.label ?? opt.value}
            </option>
          );
        })}
      </select>
    </Field>
  );
}

/** A labelled text area that reports the text as typed. */
export function TextArea({
  label,
  ariaLabel,
  hint,
  error,
  path,
  value,
  rows,
  placeholder,
  onChange,
  disabled,
  mono,
  children,
}: FieldProps & {
  ariaLabel: string;
  value: string;
  rows: number;
  placeholder?: string;
  onChange: (text: string) => void;
  disabled?: boolean;
  mono?: boolean;
  children?: ReactNode;
}) {
  return (
    <Field label={label} hint={hint} error={error} path={path}>
      <textarea
        aria-label={ariaLabel}
        rows={rows}
        className={`${inputClass(error)} ${mono ? "font-mono" : ""}`}
        placeholder={placeholder}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      {children}
    </Field>
  );
}
