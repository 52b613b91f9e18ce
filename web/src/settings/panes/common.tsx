// Pieces the machine-wide panes share: the read-only strip of the repo scope
// and the view of the global draft those panes edit.
import { useSettingsCtx } from "../context";
import type { KeyPath } from "../yamlDoc";
import { Icon } from "../../ui/Icon";

/** The global draft and its edit; in repo scope edits are ignored. */
export function useMachineWide() {
  const ctx = useSettingsCtx();
  const readOnly = ctx.scope === "repo";
  const edit = readOnly ? (_p: KeyPath, _v: unknown) => undefined : ctx.edit;
  const mutate = readOnly ? () => undefined : ctx.mutate;
  return { ctx, readOnly, doc: ctx.globalDoc, edit, mutate };
}

export function ReadOnlyStrip() {
  const { switchToGlobal } = useSettingsCtx();
  return (
    <div className="flex items-center gap-3 rounded bg-zinc-800/70 px-3 py-2 text-sm text-zinc-300" data-testid="read-only-strip">
      <span>
        <Icon name="lock" text="🔒" /> Machine-wide — edit in Global scope. This section is read-only here.</span>
      <button type="button" className="ml-auto rounded bg-sky-800 px-2 py-0.5 text-white" onClick={switchToGlobal}>
        Switch to Global
      </button>
    </div>
  );
}


export const addButtonClass = "self-start rounded border border-dashed border-zinc-600 px-3 py-1 text-sm text-zinc-300 hover:border-sky-500 disabled:opacity-50";
