// The unified diff of the unsaved changes, over the settings view.
import { useEffect, useMemo } from "react";
import { unifiedDiff } from "./diff";
import { Button } from "../ui/Button";

const NO_CHANGES = "(no textual changes in the generated YAML — e.g. UI-only state)";

export function DiffWindow({ oldText, newText, path, onClose }: { oldText: string; newText: string; path: string; onClose: () => void }) {
  const lines = useMemo(() => unifiedDiff(oldText, newText, path), [oldText, newText, path]);
  useEffect(() => {
    // Escape closes the diff before anything else on the page sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-label="Unsaved changes — diff"
        className="flex max-h-[80vh] w-[min(900px,95vw)] flex-col rounded-lg border border-zinc-700 bg-zinc-900"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="flex items-center gap-3 border-b border-zinc-800 px-4 py-2">
          <h3 className="font-semibold">Unsaved changes — diff</h3>
          <span className="min-w-0 truncate font-mono text-xs text-zinc-400">{path}</span>
          <Button size="xs" className="ml-auto" onClick={onClose}>
            Close
          </Button>
        </header>
        <pre className="overflow-auto p-4 font-mono text-xs" data-testid="diff">
          {lines === null
            ? NO_CHANGES
            : lines.map((l, i) => (
                <div key={i} className={l.startsWith("+") && !l.startsWith("+++") ? "text-emerald-400" : l.startsWith("-") && !l.startsWith("---") ? "text-red-400" : ""}>
                  {l}
                </div>
              ))}
        </pre>
      </div>
    </div>
  );
}
