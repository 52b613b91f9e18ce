// What every settings pane reads: the scope, the snapshot, the drafts, the
// edit operations and the current file's problems.
import { createContext, useContext } from "react";
import type { ConfigError, Scope, SettingsMeta } from "./api";
import type { SettingsEditor } from "./editor";
import type { ShellKind } from "./shellFacts";
import type { KeyPath, YamlDoc } from "./yamlDoc";

export interface SettingsCtx {
  scope: Scope;
  meta: SettingsMeta | null;
  /** The current scope's draft. */
  doc: YamlDoc;
  /** The global scope's draft (providers and MCP servers live only there). */
  globalDoc: YamlDoc;
  edit: (path: KeyPath, value: unknown) => void;
  /** The problems whose file is the current scope. */
  errors: ConfigError[];
  switchToGlobal: () => void;
  // Beside the above, for panes that need more of the editor:
  /** A structural edit of the current draft (reorder, rename, insert). */
  mutate: (fn: (doc: YamlDoc) => void) => void;
  /** The raw pane's text change. */
  setRaw: (text: string) => void;
  editor: SettingsEditor;
  convo: string | null;
  edition: string;
  shell: ShellKind;
  /** The joined key path of the problem being flashed, or null. */
  flash: string | null;
  /** Rises with every draft change; a pane's local copies compare it. */
  draftVersion: number;
}

export const SettingsContext = createContext<SettingsCtx | null>(null);

export function useSettingsCtx(): SettingsCtx {
  const ctx = useContext(SettingsContext);
  if (!ctx) throw new Error("useSettingsCtx must be used inside <Settings>");
  return ctx;
}
