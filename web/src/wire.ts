// The messages between this client and the agent program's socket session,
// JSON tagged by "type". A received snapshot is left unread here: the
// connection reads it once, with its defaults, into the typed state.

export interface ConversationSummaryWire {
  id: string;
  name: string;
  updated_at: string;
  message_count: number;
  model: string;
  active: boolean;
  running: boolean;
  profile?: string | null;
  machine?: string;
}

export interface MachineStatusWire {
  id: string;
  online: boolean;
  stable_id?: string;
}

export interface ModelInfo {
  alias: string;
  [key: string]: unknown;
}

export interface DirEntryWire {
  name: string;
  is_dir: boolean;
  full_path: string;
}

/**
 * A state snapshot as the views hold it: read and typed by the connection
 * (connection/snapshot) from the `state` the server sends.
 */
export type { AppState as AppStateJson } from "./connection/snapshot";

/** What the client holds of a conversation, sent back so the server can send less. */
export interface AttachCursor {
  n: number;
  timestamp: string;
  epoch: number;
}

export type InboundMessage =
  | { type: "attach"; convo?: string | null; profile?: string; agent?: string; relayed?: boolean; since?: AttachCursor }
  | { type: "send_message"; text: string; attachments?: string[] }
  | { type: "stop" }
  | { type: "pause" }
  | { type: "resume" }
  | { type: "switch_model"; alias: string }
  | { type: "switch_cwd"; path: string }
  | { type: "list_dir"; path: string }
  | { type: "request_conversations" }
  | { type: "request_recent_dirs" }
  | { type: "select"; profile: string; agent?: string; model?: string; subagent_models?: Record<string, string> }
  | { type: "kill_session"; convo: string; profile?: string }
  | { type: "shutdown" }
  | { type: "sync_anchor"; since: AttachCursor };

export type OutboundMessage =
  | { type: "ready"; v: number }
  | { type: "attached"; convo: string }
  | { type: "models_available"; active: string; models: ModelInfo[] }
  | { type: "state"; state: unknown; messages_from?: number }
  | { type: "conversations_list"; items: ConversationSummaryWire[]; machines?: MachineStatusWire[]; error?: string }
  | { type: "recent_dirs"; dirs: string[] }
  | { type: "dir_listing"; path: string; parent: string | null; entries: DirEntryWire[]; error: string | null }
  | { type: "error"; message: string }
  | { type: "heartbeat" }
  | { type: "no_local_profile" };

const OUTBOUND_TYPES = new Set([
  "ready",
  "attached",
  "models_available",
  "state",
  "conversations_list",
  "recent_dirs",
  "dir_listing",
  "error",
  "heartbeat",
  "no_local_profile",
]);

/** One received frame, or null for text that is not JSON or of an unknown kind (ignored). */
export function parseOutbound(text: string): OutboundMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const type = (value as { type?: unknown }).type;
  if (typeof type !== "string" || !OUTBOUND_TYPES.has(type)) return null;
  return value as OutboundMessage;
}
