// What the connection offers the views.
import type {
  AppStateJson,
  ConversationSummaryWire,
  DirEntryWire,
  InboundMessage,
  MachineStatusWire,
  ModelInfo,
} from "../wire";

/**
 * connecting: no socket open, or open but not attached yet; connected: the
 * server attached this socket; closed: a reconnection is scheduled;
 * stopped: the server has no local profile, nothing reconnects by itself.
 */
export type ConnectionStatus = "connecting" | "connected" | "closed" | "stopped";

export interface SlashCommand {
  name: string;
  description: string;
  takes_args: boolean;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: DirEntryWire[];
  error: string | null;
}

/** Follows another conversation: null asks the server for a new one. */
export type SwitchConvo = (
  convo: string | null,
  /** Absent keeps the current profile; null names none. */
  profile?: string | null,
  /** Named in the next attach only. */
  agent?: string,
  /** Sent right after the next `attached`. */
  message?: InboundMessage,
) => void;

/** One object, renewed on every change. */
export interface ConnectionView {
  status: ConnectionStatus;
  /** True between the socket's open and its close. */
  connected: boolean;
  /** The protocol version of the last `ready`. */
  protocol: number | null;
  /** The followed conversation, null for a new one. */
  convo: string | null;
  /** The profile the conversation is reached through, or null. */
  profile: string | null;
  state: AppStateJson | null;
  /** Whether `state` is a live snapshot of the followed conversation (not a remembered or cached copy). */
  live: boolean;
  models: ModelInfo[];
  activeAlias: string;
  conversations: ConversationSummaryWire[];
  conversationsError: string | null;
  machines: MachineStatusWire[];
  commands: SlashCommand[];
  dirListing: DirListing | null;
  recentDirs: string[];
  noLocal: boolean;
  error: string | null;
  /** Writes one message when the socket is open; otherwise it is dropped. */
  send: (msg: InboundMessage) => void;
  /** Every conversation switch goes through here. */
  switchConvo: SwitchConvo;
  /** Drops the socket and connects again at once. */
  reconnect: () => void;
}
