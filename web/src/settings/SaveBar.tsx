// The foot of the settings view: the banner after a save that needs a
// restart, and the bar of the unsaved draft.
import type { Scope } from "./api";
import { requestDesktopRestart } from "../shell";
import { MOBILE_RESTART_URL, type ShellKind } from "./shellFacts";
import { Button, buttonClass } from "../ui/Button";
import { Icon, IconText } from "../ui/Icon";

export function RestartBanner({ keys, shell, edition, onLater }: { keys: string[]; shell: ShellKind; edition: string; onLater: () => void }) {
  return (
    <div className="flex flex-wrap items-center gap-3 bg-amber-900/40 px-4 py-2 text-sm text-amber-200" data-testid="restart-banner">
      <span><Icon name="warning" text="⚠" /> Some changes are restart-required ({keys.join(", ")}) — they take effect after a restart.</span>
      <span className="ml-auto flex items-center gap-2">
        {shell === "desktop" ? (
          <Button tone="warn" onClick={requestDesktopRestart}>
            Restart now
          </Button>
        ) : shell === "mobile" && edition === "local" ? (
          <a className={buttonClass("warn")} href={MOBILE_RESTART_URL}>
            Restart now
          </a>
        ) : (
          <span>Restart Corvane to apply.</span>
        )}
        <Button onClick={onLater}>Later</Button>
      </span>
    </div>
  );
}

export interface SaveBarProps {
  scope: Scope;
  stale: string | null;
  saving: boolean;
  rawError: boolean;
  restart: boolean;
  onReload: () => void;
  onDiscard: () => void;
  onDiff: () => void;
  onSave: () => void;
}

export function SaveBar(props: SaveBarProps) {
  const blocked = props.saving || props.rawError;
  return (
    <div data-testid="save-bar">
      {props.stale && (
        <div className="flex items-center gap-3 bg-red-900/60 px-4 py-2 text-sm text-red-100" data-testid="stale">
          <span>{props.stale}</span>
          <Button tone="danger" size="xs" className="ml-auto" onClick={props.onReload}>
            Reload
          </Button>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3 px-4 py-2 text-sm">
        <span className="text-amber-300"><Icon name="warning" text="⚠" /> Unsaved changes</span>
        {props.scope === "repo" && (
          <span className="rounded bg-sky-900 px-2 text-xs">
            <Icon name="folder" text="📁" /> repo
          </span>
        )}
        <span className="rounded-full bg-zinc-800 px-2 text-xs text-zinc-300">
          <IconText text={props.restart ? "● restart required" : "● applies on next /new"} />
        </span>
        <span className="ml-auto flex gap-2">
          <Button onClick={props.onDiscard}>Discard</Button>
          <Button onClick={props.onDiff}>View diff</Button>
          <Button tone="primary" disabled={blocked} title={props.rawError ? "Fix the YAML syntax error first" : undefined} onClick={props.onSave}>
            {props.saving ? "Saving…" : "Save"}
          </Button>
        </span>
      </div>
    </div>
  );
}
