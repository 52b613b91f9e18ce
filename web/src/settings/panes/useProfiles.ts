// What the three Profiles pages (list, profile, agent) share, derived from
// the settings context.
import { useSettingsCtx } from "../context";
import { aliasOptions } from "../providerData";
import { getPath, mapKeys } from "../yamlDoc";

export function useProfiles() {
  const ctx = useSettingsCtx();
  const keys = mapKeys(ctx.doc, ["profiles"]);
  const otherDoc = ctx.scope === "global" ? ctx.editor.store.stateOf("repo").draftDoc : ctx.globalDoc;
  const otherScopeNames = ctx.editor.loaded[ctx.scope === "global" ? "repo" : "global"] ? mapKeys(otherDoc, ["profiles"]) : [];
  const options = aliasOptions(getPath(ctx.globalDoc, ["providers"]));
  const firstAlias = options[0]?.alias ?? "";
  const globalDefault = ctx.scope === "global" && ctx.meta?.repo_exists === true;
  return { ctx, keys, otherScopeNames, options, firstAlias, globalDefault };
}
