// Decides once per page whether the chat or the first-run wizard shows.
import { useEffect, useState, type ReactNode } from "react";
import { getConfig, getSettings } from "../settings/api";
import { setEditionFromSettings } from "../shell";
import { Wizard } from "./Wizard";
import { LEGACY, UNCONFIGURED, type GlobalConfigText, type WizardMeta } from "./wizardModel";
import { IconText } from "../ui/Icon";

type Gate = { kind: "loading" } | { kind: "app" } | { kind: "setup"; meta: WizardMeta; global: GlobalConfigText; closed: boolean };

export function BootGate({ children }: { children: ReactNode }) {
  const [gate, setGate] = useState<Gate>({ kind: "loading" });
  // Each opening of the wizard starts with a fresh form.
  const [round, setRound] = useState(0);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const meta = await getSettings();
        setEditionFromSettings(meta);
        if (!meta.needs_setup) return live && setGate({ kind: "app" });
        const global = await getConfig("global");
        if (live) setGate({ kind: "setup", meta, global, closed: false });
      } catch {
        // The chat's own connection reports what is wrong.
        if (live) setGate({ kind: "app" });
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  if (gate.kind === "loading") {
    return <div className="flex h-dvh items-center justify-center text-zinc-400">Loading…</div>;
  }
  if (gate.kind === "app") return <>{children}</>;
  if (!gate.closed) {
    return <Wizard key={round} meta={gate.meta} global={gate.global} onClose={() => setGate({ ...gate, closed: true })} />;
  }
  return (
    <div className="flex items-center gap-3 bg-amber-950 px-4 py-3 text-amber-200" data-testid="setup-strip">
      <span className="flex-1"><IconText text="⚠" /> {gate.meta.legacy_layout ? LEGACY : UNCONFIGURED}</span>
      <button
        type="button"
        className="rounded bg-amber-800 px-3 py-1 text-sm"
        onClick={() => {
          setRound((r) => r + 1);
          setGate({ ...gate, closed: false });
        }}
      >
        Finish setup
      </button>
    </div>
  );
}
