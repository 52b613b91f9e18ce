// The scope's file as text. Every change goes through the store's raw-text
// transition; leaving the area checks the draft at once.
import { useSettingsCtx } from "../context";
import { stringifyYaml } from "../yamlDoc";
import { Icon } from "../../ui/Icon";

export function RawYamlPane() {
  const { scope, editor, setRaw } = useSettingsCtx();
  const store = editor.store;
  const st = store.stateOf(scope);
  const text = st.rawText ?? (store.isDirty(scope) ? stringifyYaml(st.draftDoc) : st.savedText);
  return (
    <div className="flex flex-col gap-2" data-testid="raw-pane">
      <p className="rounded border border-amber-800 bg-amber-950/40 px-3 py-2 text-sm text-amber-300">
        <Icon name="warning" text="⚠" /> Advanced: unknown keys are rejected at boot. Edits here replace the generated file on save.
        {scope === "repo" && " The repo file may only contain profiles:."}
      </p>
      <textarea
        aria-label="Raw YAML"
        aria-invalid={st.rawError ? true : undefined}
        spellCheck={false}
        className={`min-h-[28rem] w-full rounded border bg-zinc-900 p-3 font-mono text-xs text-zinc-100 outline-none ${st.rawError ? "border-red-500" : "border-zinc-700 focus:border-sky-500"}`}
        value={text}
        onChange={(e) => setRaw(e.target.value)}
        onBlur={() => void editor.validate(scope)}
      />
      {st.rawError && (
        <p className="font-mono text-xs text-red-400" role="alert" data-testid="raw-error">
          {`line ${st.rawError.line}, col ${st.rawError.col}: ${st.rawError.message}`}
        </p>
      )}
    </div>
  );
}
