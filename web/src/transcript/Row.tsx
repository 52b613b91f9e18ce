import { memo, useState } from "react";
import { Attachments } from "./Attachments";
import { Markdown } from "./Markdown";
import { dayLabel, fullTime, rowsEqual, shortTime, type Layout, type RowRole, type ViewRow } from "./rows";
import { Icon, IconText } from "../ui/Icon";

const PRESENTATION: Record<RowRole, { label: string; glyph: string; accent: string; border?: string }> = {
  user: { label: "You", glyph: "▷", accent: "text-sky-400" },
  agent: { label: "Corvane", glyph: "✦", accent: "text-emerald-400" },
  toolcall: { label: "Tool call", glyph: "🔧", accent: "text-amber-400" },
  toolresult: { label: "Tool result", glyph: "↳", accent: "text-zinc-400" },
  system: { label: "System", glyph: "•", accent: "text-violet-400" },
  summary: { label: "Summary", glyph: "≡", accent: "text-zinc-500", border: "border border-dashed border-zinc-700 rounded px-2" },
};

const asMarkdown = (role: RowRole) => role === "agent" || role === "summary" || role === "toolresult" || role === "system";

function Thinking({ blocks }: { blocks: string[] }) {
  return (
    <details className="group my-1 text-sm text-zinc-400" data-testid="thinking">
      <summary className="cursor-pointer list-none select-none">
        <span className="inline-block transition-transform group-open:rotate-90"><Icon name="chevronRight" text="▸" /></span>{" "}
        {blocks.length === 1 ? "Thinking" : `Thinking (${blocks.length})`}
      </summary>
      {blocks.map((t, i) => (
        <p key={i} className="mt-1 whitespace-pre-wrap border-l border-zinc-800 pl-3">
          {t}
        </p>
      ))}
    </details>
  );
}

function Plain({ text, mono }: { text: string; mono?: boolean }) {
  return <div className={`whitespace-pre-wrap break-words [overflow-wrap:anywhere] ${mono ? "font-mono text-sm" : ""}`}>{text}</div>;
}

function Content({ row, layout, className }: { row: ViewRow; layout: Layout; className?: string }) {
  if (asMarkdown(row.role)) return <Markdown text={row.content} layout={layout} className={className} />;
  return <Plain text={row.content} mono={row.role === "toolcall"} />;
}

const Chips = ({ row }: { row: ViewRow }) => (
  <>
    {row.fromBackground && <span className="rounded bg-zinc-800 px-1 text-xs text-zinc-400"><Icon name="satellite" text="🛰" /> bg</span>}
    {row.subAgentRole && (
      <span className="rounded bg-zinc-800 px-1 text-xs text-zinc-400" data-testid="row-agent-role">
        <Icon name="puzzle" text="🧩" /> {row.subAgentRole}
      </span>
    )}
  </>
);

function DesktopRow({ row }: { row: ViewRow }) {
  const p = PRESENTATION[row.role];
  return (
    <div className={`px-4 py-2 ${p.border ?? ""}`} data-role={row.role}>
      <div className="mb-0.5 flex items-center gap-2 text-xs">
        <span className={p.accent}>
          <IconText text={p.glyph} />
        </span>
        <span className="font-semibold text-zinc-300">{p.label}</span>
        {row.toolName && <span className="font-mono text-zinc-400">{row.toolName}</span>}
        <Chips row={row} />
        {!Number.isNaN(row.at) && (
          <time className="ml-auto text-zinc-600">{new Date(row.at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}</time>
        )}
      </div>
      {row.thinking && <Thinking blocks={row.thinking} />}
      {row.attachments && <Attachments items={row.attachments} />}
      <div className="text-zinc-200">
        <Content row={row} layout="desktop" />
      </div>
    </div>
  );
}

function TimeButton({ at }: { at: number }) {
  const [full, setFull] = useState(false);
  if (Number.isNaN(at)) return null;
  return (
    <button type="button" className="text-[11px] text-zinc-500" onClick={() => setFull((f) => !f)}>
      {full ? fullTime(at) : shortTime(at)}
    </button>
  );
}

function PhoneToolRow({ row }: { row: ViewRow }) {
  const [open, setOpen] = useState(false);
  const call = row.role === "toolcall";
  const firstLine = row.content.split("\n").find((l) => l.trim() !== "") ?? "";
  return (
    <div className="px-3 py-1" data-role={row.role}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-2 text-left text-xs text-zinc-400"
      >
        <span>{call ? <Icon name="wrench" text="🔧" /> : <Icon name="cornerDownRight" text="↳" />}</span>
        <span className="font-mono">{row.toolName ?? (call ? "tool" : "result")}</span>
        {row.subAgentRole && (
          <span className="rounded bg-zinc-800 px-1" data-testid="tool-agent-role">
            <Icon name="puzzle" text="🧩" /> {row.subAgentRole}
          </span>
        )}
        <span className="min-w-0 flex-1 truncate">{firstLine}</span>
        <span>{open ? <Icon name="chevronDown" text="▾" /> : <Icon name="chevronRight" text="▸" />}</span>
      </button>
      {open && (
        <div data-testid="tool-ext" className="mt-1 rounded bg-zinc-900 p-2 text-xs">
          <TimeButton at={row.at} />
          <Content row={row} layout="phone" />
        </div>
      )}
    </div>
  );
}

function PhoneRow({ row }: { row: ViewRow }) {
  if (row.role === "toolcall" || row.role === "toolresult") return <PhoneToolRow row={row} />;
  if (row.role === "user") {
    return (
      <div className="flex justify-end px-3 py-1" data-role="user">
        <div className="max-w-[85%] rounded-2xl bg-sky-900/40 px-3 py-2 text-zinc-100">
          {row.attachments && <Attachments items={row.attachments} />}
          <Plain text={row.content} />
          <div className="text-right">
            <TimeButton at={row.at} />
          </div>
        </div>
      </div>
    );
  }
  const marked = row.role === "summary" || row.subAgentRole || row.fromBackground;
  return (
    <div className="px-3 py-1" data-role={row.role}>
      <div className="flex items-center gap-2 text-xs">
        {row.role !== "system" && <TimeButton at={row.at} />}
        {marked && (
          <>
            {row.role === "summary" && <span className="rounded bg-zinc-800 px-1 text-zinc-400">summary</span>}
            <Chips row={row} />
          </>
        )}
      </div>
      {row.thinking && <Thinking blocks={row.thinking} />}
      {row.attachments && <Attachments items={row.attachments} />}
      {row.content.trim() !== "" && (
        <Content row={row} layout="phone" className={row.role === "agent" ? "text-base text-zinc-100" : "text-sm text-zinc-400"} />
      )}
      {row.role === "system" && <TimeButton at={row.at} />}
    </div>
  );
}

export function DaySeparator({ at, now }: { at: number; now: number }) {
  const label = dayLabel(at, now);
  return (
    <div role="separator" aria-label={label} className="my-2 text-center text-xs text-zinc-500">
      {label}
    </div>
  );
}

function RowView({ row, layout }: { row: ViewRow; layout: Layout }) {
  return layout === "phone" ? <PhoneRow row={row} /> : <DesktopRow row={row} />;
}

/** Drawn again only when a field it shows, or the layout, changes. */
export const Row = memo(RowView, (a, b) => a.layout === b.layout && rowsEqual(a.row, b.row));
