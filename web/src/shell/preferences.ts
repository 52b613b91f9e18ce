// The client-wide switches kept in local storage, and the pure rules the
// shell applies with them: theme, focus mode, notifications, layout and the
// page's icon and title while a turn runs. Storage that cannot be read or
// written leaves the defaults.
import type { ShellKind } from "./environment";

export const THEME_KEY = "corvane-theme";
export const NOTIFY_KEY = "corvane-notify";
export const NOTIFY_SOUND_KEY = "corvane-notify-sound";
export const FOCUS_KEY = "corvane-focus";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage off: the switch lasts for this page only
  }
}

export type Theme = "light" | "dark";

export function initialTheme(stored: string | null, prefersLight: boolean): Theme {
  if (stored === "light" || stored === "dark") return stored;
  return prefersLight ? "light" : "dark";
}

/** Anything but "off" counts as on. */
export const initialFocus = (stored: string | null): boolean => stored !== "off";

export type Layout = "phone" | "desktop";

export function layoutFor(shell: ShellKind, phoneMediaMatches: boolean): Layout {
  if (shell === "mobile") return "phone";
  return shell === "browser" && phoneMediaMatches ? "phone" : "desktop";
}

export const PHONE_MEDIA = "(max-width: 1023px) and (pointer: coarse)";

export type NotifyPermission = "unsupported" | "insecure" | "default" | "granted" | "denied";

export function notifyPermission(env: {
  shell: ShellKind;
  hasNotifications: boolean;
  secure: boolean;
  browserPermission: string | undefined;
}): NotifyPermission {
  if (env.shell !== "browser" || !env.hasNotifications) return "unsupported";
  if (!env.secure) return "insecure";
  const p = env.browserPermission;
  return p === "granted" || p === "denied" ? p : "default";
}

export function bellTitle(permission: NotifyPermission, enabled: boolean): string {
  if (permission === "insecure") {
    return "Notifications need HTTPS — this page was opened over plain HTTP. With Corvane's --tls, this device must first trust the Corvane CA (download it from /corvane-ca.crt).";
  }
  if (permission === "denied") {
    return "Notifications are blocked for this site — re-enable them in your browser's site settings, then reload.";
  }
  return enabled
    ? "Notify me when a task finishes (on) — click to disable"
    : "Notify me when a task finishes (off) — click to enable";
}

export const soundTitle = (on: boolean): string =>
  on ? "Sound when a task finishes (on) — click to mute" : "Sound when a task finishes (off) — click to enable";

export const focusTitle = (on: boolean): string =>
  on
    ? "Focus mode on — showing only your messages and final answers (click to show all steps)"
    : "Focus mode off — showing every step (click to focus)";

export const themeTitle = (theme: Theme): string => (theme === "dark" ? "Switch to light theme" : "Switch to dark theme");

export const RUNNING_ICON = "/logo_oriel_think.png";
export const IDLE_ICON = "/logo_oriel.png";
export const RUNNING_PREFIX = "⟳ ";

/** The document title while a turn runs and after, from the title it had before. */
export const runningTitle = (base: string, running: boolean): string => (running ? RUNNING_PREFIX + base : base);
