// A boxed line of text in one of four tones: warnings, errors, facts and
// plain remarks inside a pane.
import type { HTMLAttributes } from "react";

export type NoticeTone = "warn" | "error" | "info" | "neutral";

const TONES: Record<NoticeTone, string> = {
  warn: "bg-amber-900/30 text-amber-200",
  error: "bg-red-950 text-red-300",
  info: "bg-sky-950/50 text-sky-200",
  neutral: "bg-zinc-800/60 text-zinc-300",
};

export interface NoticeProps extends HTMLAttributes<HTMLDivElement> {
  tone?: NoticeTone;
}

export function Notice({ tone = "neutral", className, ...rest }: NoticeProps) {
  const base = `rounded px-3 py-2 text-sm ${TONES[tone]}`;
  return <div className={className ? `${base} ${className}` : base} {...rest} />;
}
