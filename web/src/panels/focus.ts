// Focus mode: of each turn only what the user asked and what the agent
// finally answered, plus every error and warning line. While the last turn
// works, its newest hidden step becomes the activity shown under the
// transcript.
import { contentOf, fromBackground, subAgentOf, type ChatRow } from "./rows";

export interface FocusView {
  rows: ChatRow[];
  activity: ChatRow | null; // the latest hidden step of the working turn
}

const isAlert = (row: ChatRow): boolean => {
  if (row.role !== "system") return false;
  const text = contentOf(row).trimStart();
  return text.startsWith("❌") || text.startsWith("⚠");
};

const isReply = (row: ChatRow): boolean => row.role === "agent" && contentOf(row).trim() !== "" && subAgentOf(row) === null;

/** The indexes of a turn's closing system rows: those after its last non-system row. */
function closingSystemRows(turn: readonly ChatRow[]): Set<number> {
  const shown = new Set<number>();
  for (let i = turn.length - 1; i >= 0 && turn[i].role === "system"; i--) shown.add(i);
  return shown;
}

function lastIndex(turn: readonly ChatRow[], pred: (r: ChatRow) => boolean): number {
  for (let i = turn.length - 1; i >= 0; i--) if (pred(turn[i])) return i;
  return -1;
}

/** `working`: a turn runs and no slash command does. */
export function focusView(rows: readonly ChatRow[], working: boolean): FocusView {
  const out: ChatRow[] = [];
  let activity: ChatRow | null = null;
  let i = 0;
  while (i < rows.length && rows[i].role !== "user") out.push(rows[i++]);

  const turns: ChatRow[][] = [];
  while (i < rows.length) {
    const turn = [rows[i++]];
    while (i < rows.length && rows[i].role !== "user") turn.push(rows[i++]);
    turns.push(turn);
  }

  turns.forEach((turn, t) => {
    const isWorking = working && t === turns.length - 1;
    const background = fromBackground(turn[0]);
    const keep = new Set<number>();
    if (isWorking) {
      if (!background) keep.add(0);
    } else {
      for (const k of closingSystemRows(turn)) keep.add(k);
      const reply = lastIndex(turn, isReply);
      if (reply >= 0 && !(background && fromBackground(turn[reply]))) keep.add(reply);
      if (!background) keep.add(0);
    }
    turn.forEach((row, k) => {
      if (keep.has(k) || isAlert(row)) out.push(row);
    });
    if (isWorking) {
      for (let k = turn.length - 1; k >= 0 && activity === null; k--) {
        if (!keep.has(k) && !isAlert(turn[k])) activity = turn[k];
      }
    }
  });
  return { rows: out, activity };
}
