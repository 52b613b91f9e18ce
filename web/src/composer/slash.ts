// Slash-command completion and what the composer's keys do.
import type { SlashCommand } from "../connection/types";

export type { SlashCommand };

/** The commands completing `text` ("/" and a prefix without white space), in list order. */
export function slashCandidates(text: string, commands: readonly SlashCommand[]): SlashCommand[] {
  if (!text.startsWith("/") || /\s/.test(text)) return [];
  const prefix = text.slice(1).toLowerCase();
  return commands.filter((c) => c.name.startsWith(prefix));
}

/** The text after taking a command from the list. */
export const completedText = (c: SlashCommand): string => `/${c.name}${c.takes_args ? " " : ""}`;

/** The line shown for a command in the list. */
export const commandLine = (c: SlashCommand): string => `/${c.name}${c.takes_args ? " <args>" : ""}`;

export type KeyAction = "next" | "previous" | "take" | "dismiss" | "send" | "newline" | "none";

export interface KeyContext {
  /** The completion list is shown. */
  listShown: boolean;
  /** A mouse or similar precise pointer: Enter sends; on touch devices it never does. */
  finePointer: boolean;
}

export function keyAction(key: string, shift: boolean, ctx: KeyContext): KeyAction {
  if (ctx.listShown) {
    switch (key) {
      case "ArrowDown":
        return "next";
      case "ArrowUp":
        return "previous";
      case "Tab":
        return "take";
      case "Escape":
        return "dismiss";
      case "Enter":
        if (!shift && ctx.finePointer) return "take";
        return "newline";
      default:
        return "none";
    }
  }
  if (key === "Enter") return !shift && ctx.finePointer ? "send" : "newline";
  return "none";
}

/** The highlight after moving by `step` through `count` lines, wrapping around. */
export const moveHighlight = (current: number, step: 1 | -1, count: number): number =>
  count === 0 ? 0 : (current + step + count) % count;
