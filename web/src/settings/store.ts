// The per-scope drafts of the settings editor. Each scope keeps the text last
// loaded or saved, its digest (the base of the next save) and the draft as a
// YAML document; the view subscribes and re-renders on every change.
import type { Scope, ValidateResult } from "./api";
import { Emitter } from "./emitter";
import { firstParseError, hasComments, parseYaml, stringifyYaml, type ParseProblem, type YamlDoc } from "./yamlDoc";

export interface ScopeState {
  savedText: string;
  sha256: string | null;
  draftDoc: YamlDoc;
  rawText: string | null;
  rawError: ParseProblem | null;
  rewriteWarning: boolean;
  validate: ValidateResult | null;
}

export const emptyScopeState = (): ScopeState => ({
  savedText: "",
  sha256: null,
  draftDoc: parseYaml(""),
  rawText: null,
  rawError: null,
  rewriteWarning: false,
  validate: null,
});

export class ScopeStore extends Emitter {
  current: Scope = "global";
  private states: Record<Scope, ScopeState> = { global: emptyScopeState(), repo: emptyScopeState() };

  setScope(scope: Scope): void {
    if (this.current === scope) return;
    this.current = scope;
    this.changed();
  }

  /** The current scope's state. */
  state(): ScopeState {
    return this.states[this.current];
  }

  stateOf(scope: Scope): ScopeState {
    return this.states[scope];
  }

  setSaved(scope: Scope, text: string, sha256: string | null): void {
    this.states[scope] = { ...emptyScopeState(), savedText: text, sha256, draftDoc: parseYaml(text) };
    this.changed();
  }

  /** After a form edit: the draft came from the forms, not from raw text. */
  setDraft(scope: Scope, doc: YamlDoc): void {
    const s = this.states[scope];
    const rewriteWarning = s.rewriteWarning || s.rawText !== null || hasComments(s.savedText);
    this.states[scope] = { ...s, rewriteWarning, draftDoc: doc, rawText: null, rawError: null };
    this.changed();
  }

  /** From the raw pane: a text with a syntax error keeps the last good draft. */
  setRaw(scope: Scope, text: string): void {
    const s = this.states[scope];
    const doc = parseYaml(text);
    const problem = doc.errors.length > 0 ? firstParseError(doc) : null;
    this.states[scope] = { ...s, rawText: text, rawError: problem, draftDoc: problem ? s.draftDoc : doc };
    this.changed();
  }

  setValidate(scope: Scope, result: ValidateResult | null): void {
    this.states[scope] = { ...this.states[scope], validate: result };
    this.changed();
  }

  discard(scope: Scope): void {
    const s = this.states[scope];
    this.states[scope] = { ...emptyScopeState(), savedText: s.savedText, sha256: s.sha256, draftDoc: parseYaml(s.savedText) };
    this.changed();
  }

  /** Dirty by text: a draft that only normalises the saved text is clean. */
  isDirty(scope: Scope): boolean {
    const s = this.states[scope];
    if (s.rawText !== null && s.rawText !== s.savedText) return true;
    return stringifyYaml(s.draftDoc) !== normalisedSaved(s);
  }

  /** The text a save or a check sends. */
  draftText(scope: Scope): string {
    const s = this.states[scope];
    return s.rawText ?? stringifyYaml(s.draftDoc);
  }
}

// The saved text's normal form; every render asks, so the last few are kept.
const normalCache = new Map<string, string>();
export function normalisedSaved(s: ScopeState): string {
  let n = normalCache.get(s.savedText);
  if (n === undefined) {
    n = stringifyYaml(parseYaml(s.savedText));
    if (normalCache.size >= 4) normalCache.delete(normalCache.keys().next().value!);
    normalCache.set(s.savedText, n);
  }
  return n;
}
