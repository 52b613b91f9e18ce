// The cloud screens' modal question: a title, a body and buttons of three
// kinds. The focus starts on the first neutral button and goes back where
// it was on closing; Enter does nothing, Escape answers "later", Tab stays
// on the buttons. While an action runs only the neutral buttons work, and
// a pressed danger or primary button cannot be pressed twice.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Button } from "../ui/Button";

export interface DialogAction {
  label: string;
  kind: "neutral" | "danger" | "primary";
  run: () => void | Promise<unknown>;
}

export interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  actions: DialogAction[];
  /** Escape. */
  onLater: () => void;
  busy: boolean;
  testId?: string;
}

export function ConfirmDialog({ title, children, actions, onLater, busy, testId }: ConfirmDialogProps) {
  const titleId = useId();
  const root = useRef<HTMLDivElement>(null);
  const [pressed, setPressed] = useState(false);
  const later = useRef(onLater);
  later.current = onLater;
  // Pressed for as long as its action runs; a failed one may be tried again.
  useEffect(() => {
    if (!busy) setPressed(false);
  }, [busy]);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const buttons = [...(root.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])].filter((b) => !b.disabled);
    const first = buttons.find((b) => b.dataset.kind === "neutral") ?? buttons[0] ?? root.current;
    first?.focus();
    return () => before?.focus?.();
  }, []);

  useEffect(() => {
    // Before the page's own handlers, and not passed on to them.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Enter" && e.key !== "Escape" && e.key !== "Tab") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") later.current();
      if (e.key !== "Tab") return;
      const buttons = [...(root.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])].filter((b) => !b.disabled);
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const next = e.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
      buttons[next].focus();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, []);

  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4">
      <div
        ref={root}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid={testId}
        className="w-full max-w-md rounded-lg border border-zinc-700 bg-zinc-900 p-4 text-zinc-200 shadow-xl outline-none"
      >
        <h2 id={titleId} className="mb-2 text-base font-semibold">
          {title}
        </h2>
        <div className="mb-4 text-sm text-zinc-300">{children}</div>
        <div className="flex flex-wrap justify-end gap-2">
          {actions.map((a) => (
            <Button
              key={a.label}
              data-kind={a.kind}
              tone={a.kind}
              disabled={a.kind !== "neutral" && (busy || pressed)}
              onClick={() => {
                if (a.kind !== "neutral") setPressed(true);
                void Promise.resolve(a.run()).catch(() => undefined);
              }}
            >
              {a.label}
            </Button>
          ))}
        </div>
      </div>
    </div>
  );
}
