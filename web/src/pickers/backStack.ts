// The back action closes the topmost overlay instead of leaving the page:
// each open overlay owns one history entry. An overlay closed some other
// way takes its entry back with one history step; those steps are counted
// so the handler ignores them, and an overlay opened meanwhile gets its
// entry once they are all done.
import { useEffect, useRef, useState } from "react";

export interface HistoryLike {
  push: () => void;
  back: () => void;
}

interface Overlay {
  id: number;
  close: () => void;
}

export class BackStack {
  private pushed: Overlay[] = [];
  private waiting: Overlay[] = [];
  private ignore = 0;
  private counter = 0;

  constructor(private readonly history: HistoryLike) {}

  /** An overlay opened; `close` is called when the back action takes it. Returns its id. */
  open(close: () => void): number {
    const overlay = { id: ++this.counter, close };
    if (this.ignore > 0) {
      this.waiting.push(overlay);
    } else {
      this.pushed.push(overlay);
      this.history.push();
    }
    return overlay.id;
  }

  /** The overlay closed by other means (a button, Escape, a press outside). */
  closed(id: number): void {
    const waiting = this.waiting.findIndex((o) => o.id === id);
    if (waiting >= 0) {
      this.waiting.splice(waiting, 1);
      return;
    }
    const index = this.pushed.findIndex((o) => o.id === id);
    if (index < 0) return; // already taken by the back action
    this.pushed.splice(index, 1);
    this.ignore += 1;
    this.history.back();
  }

  /** One history step back happened. */
  popped(): void {
    if (this.ignore > 0) {
      this.ignore -= 1;
      if (this.ignore === 0) {
        for (const o of this.waiting.splice(0)) {
          this.pushed.push(o);
          this.history.push();
        }
      }
      return;
    }
    this.pushed.pop()?.close();
  }

  get depth(): number {
    return this.pushed.length + this.waiting.length;
  }
}

let pageStack: BackStack | null = null;

/** The page-wide stack, bound to the browser's history on first use. */
export function pageBackStack(): BackStack {
  if (!pageStack) {
    const stack = new BackStack({
      push: () => history.pushState({ corvaneOverlay: true }, ""),
      back: () => history.back(),
    });
    window.addEventListener("popstate", () => stack.popped());
    pageStack = stack;
  }
  return pageStack;
}

/**
 * Joins the back-action stack while `open`; the back action calls `close`.
 * An overlay that stays open after it (its user chose to keep unsaved work)
 * takes a new entry, so the next back action asks again.
 */
export function useBackAction(open: boolean, close: () => void): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  const [taken, setTaken] = useState(0);
  useEffect(() => {
    if (!open) return;
    const stack = pageBackStack();
    const id = stack.open(() => {
      closeRef.current();
      setTaken((n) => n + 1);
    });
    return () => stack.closed(id);
  }, [open, taken]);
}
