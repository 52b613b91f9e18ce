// The composer's texts and which controls it shows, from its inputs.

export type Layout = "phone" | "desktop";

export interface SubAgentState {
  pausable: boolean;
  pause: "running" | "pausing" | "paused";
}

export function placeholder(o: { connected: boolean; watching: boolean; layout: Layout; running: boolean }): string {
  if (!o.connected) return "Connecting…";
  if (o.watching) return "Message the orchestrator…";
  if (o.layout === "phone") return o.running ? "Queue a message…" : "Message";
  return "Type a message…";
}

export const sendLabel = (running: boolean): string => (running ? "Queue" : "Send");

/** The send button's title while uploads keep it disabled; null when they do not. */
export function waitingTitle(states: readonly string[]): string | null {
  if (states.every((s) => s === "done")) return null;
  return states.includes("error") ? "Remove the failed attachment to send" : "Waiting for uploads to finish";
}

export function stopLabel(stopPending: boolean, queued: number): string {
  if (stopPending) return "Stop now — stopping after the current tool call";
  if (queued > 0) return `Stop and discard ${queued} queued message${queued === 1 ? "" : "s"}`;
  return "Stop";
}

export const queuedLine = (queued: number): string =>
  `⏳ ${queued} queued · sent when this turn ends · Stop discards them`;

export function watchingNote(role: string, layout: Layout): string {
  return layout === "phone"
    ? `🧩 Watching ${role} — your message goes to the orchestrator`
    : `🧩 Watching ${role} — this is a view. Your message goes to the orchestrator, which decides what to delegate.`;
}

export type Controls = "send" | "stop" | "none";

/**
 * Which controls stand in the send button's place: Stop (with Pause or
 * Resume) while a turn runs and nothing is typed or attached; nothing on
 * the phone when idle and empty.
 */
export function controls(o: { running: boolean; empty: boolean; layout: Layout }): Controls {
  if (o.running && o.empty) return "stop";
  if (!o.running && o.empty && o.layout === "phone") return "none";
  return "send";
}

/** Pause or Resume for a sub-agent that can be paused; null otherwise. */
export function pauseControl(sub: SubAgentState | null | undefined):
  | { type: "pause" | "resume"; label: string; title: string; glyph: string }
  | null {
  if (!sub || !sub.pausable) return null;
  if (sub.pause === "paused") return { type: "resume", label: "Resume", title: "Resume sub-agent", glyph: "▶" };
  if (sub.pause === "running") {
    return { type: "pause", label: "Pause", title: "Pause sub-agent after its current step", glyph: "⏸" };
  }
  return null;
}

/** The hint line, as pieces; the keys are shown as key caps. */
export function hintParts(o: { touch: boolean; running: boolean; settings: boolean }): { key?: string; text: string }[] {
  const parts: { key?: string; text: string }[] = [];
  if (o.touch) parts.push({ key: sendLabel(o.running), text: " to dispatch" });
  else parts.push({ key: "Enter", text: ` to ${o.running ? "queue" : "send"}` });
  parts.push({ key: "/", text: " for commands" });
  if (o.settings) parts.push({ key: "Ctrl+,", text: " settings" });
  parts.push({ key: "Shift+Enter", text: " newline" });
  parts.push({ key: "📎", text: " or" }, { key: "paste", text: " /" }, { key: "drag", text: " files" });
  return parts;
}

export const VISION_NOTE = "This model can't view images — the picture is sent as a file it cannot see.";
export const STORED_AS_FILE_NOTE = "Too large or unsupported for the model to view — sent as a file";
