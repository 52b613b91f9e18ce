import { useEffect, useRef, useState } from "react";
import { COPIED_MS } from "./rows";
import { Icon } from "../ui/Icon";

/** Copies a text; shows "Copied" for a moment. Without clipboard access nothing happens. */
export function CopyButton({ text, label = "Copy code", className = "" }: { text: () => string; label?: string; className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard?.writeText) return;
    clipboard.writeText(text()).then(
      () => {
        clearTimeout(timer.current);
        setCopied(true);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };
  return (
    <button
      type="button"
      onClick={copy}
      aria-label={copied ? "Copied" : label}
      title={copied ? "Copied" : label}
      className={`rounded px-1.5 py-0.5 text-xs text-zinc-400 hover:bg-zinc-800 hover:text-zinc-200 ${className}`}
    >
      <Icon name={copied ? "check" : "copy"} />
    </button>
  );
}
