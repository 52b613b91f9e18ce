// What the pickers need of the connection hook.
import type { AppStateJson, ConversationSummaryWire, InboundMessage, ModelInfo } from "../wire";

export interface DirListing {
  path: string;
  parent: string | null;
  entries: { name: string; is_dir?: boolean; full_path?: string }[];
  error: string | null;
}

export interface PickerLink {
  connected: boolean;
  state: AppStateJson | null;
  convo: string | null;
  models: ModelInfo[];
  activeAlias: string;
  conversations: ConversationSummaryWire[];
  conversationsError: string | null;
  dirListing: DirListing | null;
  recentDirs: string[];
  send: (msg: InboundMessage) => void;
  switchConvo: (convo: string | null, profile?: string | null, agent?: string, message?: InboundMessage) => void;
}

/** The conversation's folder as the snapshot names it. */
export function conversationFolder(state: AppStateJson | null): string {
  const cwd = (state?.welcome as { cwd?: unknown } | null | undefined)?.cwd;
  return typeof cwd === "string" ? cwd : "";
}

/** The conversation already holds rows. */
export function hasTranscript(state: AppStateJson | null): boolean {
  const messages = (state?.chat as { messages?: unknown } | undefined)?.messages;
  return Array.isArray(messages) && messages.length > 0;
}

/** Confirmation through the browser's dialog; a failure counts as declined. */
export function confirmText(text: string): boolean {
  try {
    return window.confirm(text);
  } catch {
    return false;
  }
}

/** Closes when a press lands outside `el`. */
export function onPressOutside(el: () => HTMLElement | null, close: () => void): () => void {
  const handler = (e: PointerEvent) => {
    const node = el();
    if (node && !node.contains(e.target as Node)) close();
  };
  document.addEventListener("pointerdown", handler);
  return () => document.removeEventListener("pointerdown", handler);
}
