// The rules of the live sync that need no socket: the attach cursor, the
// splice of an incremental snapshot onto the rows held, when to move the
// anchor, the reconnect delays and the memory of recently seen snapshots.
import type { AppStateJson, AttachCursor } from "../wire";
import type { ChatMessage } from "./snapshot";

export const FIRST_RECONNECT_MS = 500;
export const MAX_RECONNECT_MS = 8000;
/** Silence after the first heartbeat that marks a half-open connection. */
export const LIVENESS_LIMIT_MS = 45_000;
export const LIVENESS_CHECK_MS = 5_000;
/** How long the first attach waits for the offline copy to supply a cursor. */
export const OFFLINE_COPY_WAIT_MS = 250;
export const ANCHOR_STEP = 10;
export const RECALL_SIZE = 5;

/** The delay after `delay`: doubled, up to the ceiling. */
export const nextReconnectDelay = (delay: number): number => Math.min(delay * 2, MAX_RECONNECT_MS);

/** The wait before attempt `failures + 1` after that many failures in a row. */
export function backoffDelay(failures: number): number {
  let delay = FIRST_RECONNECT_MS;
  for (let i = 0; i < failures && delay < MAX_RECONNECT_MS; i++) delay = nextReconnectDelay(delay);
  return delay;
}

/** The chat rows of a snapshot, or null when it holds no list. */
export function messagesOf(state: AppStateJson | null | undefined): ChatMessage[] | null {
  const chat = state?.chat;
  if (typeof chat !== "object" || chat === null) return null;
  const messages = (chat as { messages?: unknown }).messages;
  return Array.isArray(messages) ? messages : null;
}

export function conversationIdOf(state: AppStateJson | null | undefined): string | null {
  const c = state?.conversation;
  if (typeof c !== "object" || c === null) return null;
  const id = (c as { id?: unknown }).id;
  return typeof id === "string" ? id : null;
}

const isEpoch = (v: unknown): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= Number.MAX_SAFE_INTEGER;

/** What the client holds, for `since`; null when it holds nothing usable. */
export function makeCursor(messages: unknown[] | null, epoch: unknown): AttachCursor | null {
  if (!messages || messages.length === 0 || !isEpoch(epoch)) return null;
  const last = messages[messages.length - 1];
  const timestamp = typeof last === "object" && last !== null ? (last as { timestamp?: unknown }).timestamp : undefined;
  if (typeof timestamp !== "string") return null;
  return { n: messages.length, timestamp, epoch };
}

/** The cursor of a whole snapshot. */
export const cursorOf = (state: AppStateJson | null | undefined): AttachCursor | null =>
  makeCursor(messagesOf(state), state?.history_epoch);

/**
 * The incoming snapshot with the first `messagesFrom` rows shown put in
 * front of its rows; null when they cannot be trusted to fit (nothing shown,
 * another history epoch, more rows claimed than held).
 */
export function splice(shown: AppStateJson | null, incoming: AppStateJson, messagesFrom: number): AppStateJson | null {
  if (!shown || !Number.isInteger(messagesFrom) || messagesFrom < 1) return null;
  const held = messagesOf(shown);
  const added = messagesOf(incoming);
  if (!held || !added || messagesFrom > held.length) return null;
  if (shown.history_epoch !== incoming.history_epoch) return null;
  const chat = incoming.chat as Record<string, unknown>;
  return { ...incoming, chat: { ...chat, messages: [...held.slice(0, messagesFrom), ...added] } };
}

/** Whether the chat has grown far enough past the anchor to move it. */
export const anchorDue = (count: number, anchor: number): boolean => count - anchor >= ANCHOR_STEP;

/** A remembered snapshot must not look busy until the server says so. */
export function idleCopy(state: AppStateJson): AppStateJson {
  return {
    ...state,
    is_running: false,
    command_running: false,
    stop_pending: false,
    pending_input_count: 0,
    status_message: null,
    sub_agent: null,
  };
}

/** The last few snapshots seen, by [profile, conversation]; storing refreshes, reading does not. */
export class RecallMemory {
  private readonly entries = new Map<string, AppStateJson>();
  constructor(private readonly size = RECALL_SIZE) {}

  private static key(profile: string | null, convo: string): string {
    return JSON.stringify([profile, convo]);
  }

  store(profile: string | null, convo: string, state: AppStateJson): void {
    const key = RecallMemory.key(profile, convo);
    this.entries.delete(key);
    this.entries.set(key, state);
    while (this.entries.size > this.size) this.entries.delete(this.entries.keys().next().value!);
  }

  recall(profile: string | null, convo: string | null): AppStateJson | null {
    if (convo === null) return null;
    const s = this.entries.get(RecallMemory.key(profile, convo));
    return s ? idleCopy(s) : null;
  }
}
