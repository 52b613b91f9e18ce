// Chat rows of a snapshot as the panels read them (the connection has
// checked every field); the arguments of a tool call are JSON of the model's
// own, so they are still read with care.
import type { ChatMessage } from "../connection/snapshot";
import type { AppStateJson } from "../wire";

export type RowRole = "user" | "agent" | "system" | "toolcall" | "toolresult" | "summary";

export type ChatRow = Pick<ChatMessage, "role" | "content" | "tool_name" | "tool_args" | "source">;

export function chatRows(state: AppStateJson | null | undefined): ChatMessage[] {
  return state?.chat.messages ?? [];
}

/** The sub-agent role a row came from, or null. */
export function subAgentOf(row: ChatRow): string | null {
  const s = row.source;
  return s && s.kind === "sub_agent" && typeof s.role === "string" ? s.role : null;
}

export const fromBackground = (row: ChatRow): boolean => row.source?.kind === "background";

export const contentOf = (row: ChatRow): string => (typeof row.content === "string" ? row.content : "");

/** A tool call's arguments as an object; null when absent or not a JSON object. */
export function toolArgs(row: ChatRow): Record<string, unknown> | null {
  if (typeof row.tool_args !== "string") return null;
  try {
    const v: unknown = JSON.parse(row.tool_args);
    return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export const isToolCall = (row: ChatRow, name: string): boolean => row.role === "toolcall" && row.tool_name === name;

export const ROLE_GLYPH: Record<string, string> = {
  user: "▷",
  agent: "✦",
  toolcall: "🔧",
  toolresult: "↳",
  system: "•",
  summary: "≡",
};

/** One step as the activity line names it. */
export interface StepLabel {
  glyph: string;
  subAgent: string | null;
  text: string;
}

export function stepLabel(row: ChatRow): StepLabel {
  const line = contentOf(row)
    .split("\n")
    .find((l) => l.trim() !== "");
  const text = line?.trim() ?? (row.tool_name ? row.tool_name : String(row.role));
  return { glyph: ROLE_GLYPH[row.role] ?? "•", subAgent: subAgentOf(row), text };
}

export function stepText(step: StepLabel): string {
  // Tool rows already open with their glyph: it is not doubled.
  const text = step.text.startsWith(step.glyph) ? step.text.slice(step.glyph.length).trimStart() : step.text;
  return `${step.glyph} ${step.subAgent !== null ? `🧩 ${step.subAgent} · ` : ""}${text}`;
}
