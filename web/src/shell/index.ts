// The page's environment for every view: shell kind, edition, desktop
// commands and the QR scanner.
import { useSyncExternalStore } from "react";
import { getEdition, subscribeEdition, type Edition } from "./environment";

export * from "./environment";
export { UpdateBanner } from "./UpdateBanner";

/** The page-wide edition; re-renders when a settings snapshot changes it. */
export function useEdition(): Edition {
  return useSyncExternalStore(subscribeEdition, getEdition, getEdition);
}
