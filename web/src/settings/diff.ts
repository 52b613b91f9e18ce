// The unified diff of unsaved changes shown before a save.
import { structuredPatch } from "diff";

export const DIFF_CONTEXT = 2;

/** The name shown in the diff headers: the base name of an absolute path. */
export function diffName(path: string): string {
  return path.startsWith("/") ? path.slice(path.lastIndexOf("/") + 1) : path;
}

/** Unified diff lines, or null when the texts are the same. */
export function unifiedDiff(oldText: string, newText: string, path: string): string[] | null {
  if (oldText === newText) return null;
  const name = diffName(path);
  const patch = structuredPatch(`a/${name}`, `b/${name}`, oldText, newText, undefined, undefined, { context: DIFF_CONTEXT });
  if (patch.hunks.length === 0) return null;
  const out = [`--- a/${name}`, `+++ b/${name}`];
  for (const h of patch.hunks) {
    // An empty side names the line before it, as the unified format has it.
    const start = (at: number, n: number) => (n === 0 ? at - 1 : at);
    out.push(`@@ -${start(h.oldStart, h.oldLines)},${h.oldLines} +${start(h.newStart, h.newLines)},${h.newLines} @@`);
    out.push(...h.lines);
  }
  return out;
}
