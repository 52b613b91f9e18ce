// What the pickers need of the connection hook.
import type { ConnectionView } from "../connection/types";
import type { AppStateJson } from "../wire";

export type PickerLink = Pick<
  ConnectionView,
  | "connected" | "state" | "convo" | "profile" | "models" | "activeAlias" | "conversations" | "conversationsError"
  | "dirListing" | "recentDirs" | "send" | "switchConvo"
>;

/** The conversation's folder as the snapshot names it. */
export function conversationFolder(state: AppStateJson | null): string {
  return state?.welcome?.cwd ?? "";
}

/** The conversation already holds rows. */
export function hasTranscript(state: AppStateJson | null): boolean {
  return (state?.chat.messages.length ?? 0) > 0;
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
