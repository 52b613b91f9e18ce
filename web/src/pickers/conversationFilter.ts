// The conversation picker's search.
import type { ConversationSummaryWire } from "../wire";

export interface NumberedRow {
  row: ConversationSummaryWire;
  /** The place in the unfiltered list, counted from 1. */
  number: number;
}

/** Rows whose name or model holds the text or whose id starts with it, ignoring case. */
export function filterConversations(rows: readonly ConversationSummaryWire[], search: string): NumberedRow[] {
  const numbered = rows.map((row, i) => ({ row, number: i + 1 }));
  const text = search.toLowerCase();
  if (text === "") return numbered;
  return numbered.filter(({ row }) =>
    (row.name ?? "").toLowerCase().includes(text) ||
    (row.model ?? "").toLowerCase().includes(text) ||
    (row.id ?? "").toLowerCase().startsWith(text));
}

/** The highlight moved within `count` matches, stopping at either end. */
export const clampHighlight = (current: number, step: 1 | -1, count: number): number =>
  count === 0 ? 0 : Math.min(count - 1, Math.max(0, current + step));
