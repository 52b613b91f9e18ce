// The settings editor's operations over the scope store: checking the draft
// while the user types, saving with the base digest, reload, discard and the
// copy of a profile into the repository file. The view renders this object;
// it holds no React so it can be driven directly.
import { ApiError, isValidateOk, messageOf, type Scope, type SettingsApi, type ValidateResult } from "./api";
import { Emitter } from "./emitter";
import { ScopeStore } from "./store";
import { getPath, setPath, type KeyPath, type YamlDoc } from "./yamlDoc";

export type ToastKind = "info" | "error";
export type Toaster = (text: string, kind?: ToastKind) => void;

export const VALIDATE_DELAY_MS = 400;

export interface EditorState {
  stale: string | null;
  saveFailed: boolean;
  saving: boolean;
  restartKeys: string[] | null;
  draftVersion: number;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function problemForm(e: ApiError): ValidateResult {
  return {
    error: typeof e.body.error === "string" ? e.body.error : "config is not valid",
    errors: Array.isArray(e.body.errors) ? (e.body.errors as never) : [],
  };
}

export class SettingsEditor extends Emitter {
  readonly store = new ScopeStore();
  state: EditorState = { stale: null, saveFailed: false, saving: false, restartKeys: null, draftVersion: 0 };
  readonly loaded: Record<Scope, boolean> = { global: false, repo: false };

  constructor(
    private api: SettingsApi,
    private toast: Toaster,
    public convo: string | null = null,
  ) {
    super();
    this.store.subscribe(() => this.changed());
  }

  private patch(p: Partial<EditorState>): void {
    this.state = { ...this.state, ...p };
    this.changed();
  }

  /** Loads a scope's file into the store; false (with a toast) on failure. */
  async load(scope: Scope, failText: string, isCurrent: () => boolean = () => true): Promise<boolean> {
    try {
      const reply = await this.api.getConfig(scope, this.convo);
      if (!isCurrent()) return false;
      this.store.setSaved(scope, reply.text, reply.sha256);
      this.loaded[scope] = true;
      this.changed();
      return true;
    } catch (e) {
      if (isCurrent()) this.toast(messageOf(e, failText), "error");
      return false;
    }
  }

  /** A form edit: the path of the current draft set in place. */
  edit = (path: KeyPath, value: unknown): void => {
    this.mutate((doc) => setPath(doc, path, value));
  };

  /** A structural form edit of the current draft (reorder, rename, insert). */
  mutate = (fn: (doc: YamlDoc) => void): void => {
    const scope = this.store.current;
    const doc = this.store.stateOf(scope).draftDoc;
    fn(doc);
    this.store.setDraft(scope, doc);
    this.bump();
  };

  /** A change typed in the raw pane. */
  setRaw = (text: string): void => {
    this.store.setRaw(this.store.current, text);
    this.bump();
  };

  private bump(): void {
    this.patch({ draftVersion: this.state.draftVersion + 1 });
  }

  switchScope = (scope: Scope): void => {
    this.store.setScope(scope);
    this.patch({ saveFailed: false });
  };

  /** The debounced check of the draft; the reply goes to the scope it was sent for. */
  async validate(scope: Scope = this.store.current): Promise<void> {
    const s = this.store.stateOf(scope);
    if (!this.store.isDirty(scope) || s.rawError) return;
    try {
      const result = await this.api.validateConfig(scope, this.store.draftText(scope), this.convo);
      this.store.setValidate(scope, result);
    } catch (e) {
      if (e instanceof ApiError && e.status === 422) this.store.setValidate(scope, problemForm(e));
    }
    this.patch({ saveFailed: false });
  }

  async save(scope: Scope = this.store.current): Promise<void> {
    const s = this.store.stateOf(scope);
    if (s.rawError || this.state.saving) return;
    const text = this.store.draftText(scope);
    this.patch({ saving: true, stale: null });
    try {
      const reply = await this.api.putConfig(scope, text, s.sha256, this.convo);
      this.store.setSaved(scope, text, reply.sha256);
      this.loaded[scope] = true;
      const keys = Array.isArray(reply.restart_required) ? reply.restart_required : [];
      this.patch({ restartKeys: keys.length > 0 ? keys : null, saveFailed: false });
      this.toast(`Saved to ${reply.path}`);
      if (reply.backup != null) this.toast(`backup: ${reply.backup.split("/").pop()}`);
    } catch (e) {
      if (e instanceof ApiError && e.status === 409) {
        this.patch({
          stale: typeof e.body.error === "string" ? e.body.error : "The file changed on disk since you opened Settings.",
        });
      } else if (e instanceof ApiError && e.status === 422) {
        const form = problemForm(e);
        this.store.setValidate(scope, form);
        this.patch({ saveFailed: true });
        this.toast(`Save failed — ${plural("errors" in form ? form.errors.length : 0, "validation problem")}`, "error");
      } else {
        this.toast(messageOf(e, "Save failed"), "error");
      }
    } finally {
      this.patch({ saving: false });
    }
  }

  async reload(scope: Scope = this.store.current): Promise<void> {
    this.patch({ stale: null, saveFailed: false });
    await this.load(scope, "Reload failed");
  }

  discard(scope: Scope = this.store.current): void {
    this.store.discard(scope);
    this.patch({ stale: null, saveFailed: false });
    this.toast("Changes discarded");
  }

  hideRestart = (): void => this.patch({ restartKeys: null });

  /**
   * Copies a global profile into the repository draft and opens that scope;
   * gives the name it was stored under, or null when the repo file could not
   * be loaded.
   */
  async copyToRepo(name: string, entry: unknown): Promise<string | null> {
    if (!this.loaded.repo && !(await this.load("repo", "Failed to load the repo config"))) return null;
    this.switchScope("repo");
    const doc = this.store.stateOf("repo").draftDoc;
    const target = getPath(doc, ["profiles", name]) === undefined ? name : `${name}-copy`;
    setPath(doc, ["profiles", target], entry);
    this.store.setDraft("repo", doc);
    this.bump();
    this.toast(`Copied ${target} to this repo`);
    this.toast("Opened the repo copy — Save to write .corvane/config.yaml");
    return target;
  }

  /** Whether the current validation result asks for a restart. */
  restartPending(scope: Scope = this.store.current): boolean {
    const v = this.store.stateOf(scope).validate;
    return isValidateOk(v) && v.restart_required.length > 0;
  }
}
