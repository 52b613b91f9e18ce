// One draft per conversation for the single composer of a mobile shell,
// kept in local storage. Storage failures lose the draft, nothing more.

const KEY = "corvane.drafts";

function readAll(): Record<string, string> {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function loadDraft(key: string): string {
  const v = readAll()[key];
  return typeof v === "string" ? v : "";
}

/** Stores the text under `key`; an empty text removes the entry. */
export function storeDraft(key: string, text: string): void {
  const all = readAll();
  if (text === "") delete all[key];
  else all[key] = text;
  try {
    localStorage.setItem(KEY, JSON.stringify(all));
  } catch {
    // storage full or unavailable
  }
}

/**
 * What a change of the draft key does: the text to store under the old key
 * (null: none) and the key whose draft to show ("" shows an empty box; null
 * keeps what is typed, as when a new conversation receives its first id).
 * An undefined key keeps no drafts; null is a conversation without id yet.
 */
export function draftSwitch(
  old: string | null | undefined,
  next: string | null | undefined,
  text: string,
): { store: [string, string] | null; show: string | null } {
  if (old === next || next === undefined || old === null) return { store: null, show: null };
  return { store: old === undefined ? null : [old, text], show: next ?? "" };
}
