// What the shell offers every view below it: the notice line, the watched
// scope, focus mode, the theme and the notification switches.
import { createContext, useContext } from "react";
import type { Scope } from "../panels/derive";
import type { Notifications } from "./hooks";
import type { Layout, Theme } from "./preferences";
import type { ShellKind } from "./environment";

export interface ShellApi {
  shell: ShellKind;
  layout: Layout;
  /** Shows a text for 4 seconds; a newer one replaces it. */
  notify: (text: string) => void;
  scope: Scope;
  setScope: (scope: Scope) => void;
  focus: boolean;
  toggleFocus: () => void;
  theme: Theme;
  toggleTheme: () => void;
  notifications: Notifications;
  openSettings: (pane?: string) => void;
}

export const ShellContext = createContext<ShellApi | null>(null);

/** The shell's switches; null outside the shell (a test mounting a view alone). */
export const useShell = (): ShellApi | null => useContext(ShellContext);
