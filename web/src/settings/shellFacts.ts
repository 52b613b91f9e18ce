// Which shell hosts the page; the settings view only needs it for the
// restart button. The app shell passes its own answer to <Settings>.
export type ShellKind = "browser" | "desktop" | "mobile";

export const DESKTOP_RESTART_URL = "corvane-desktop:restart";
export const MOBILE_RESTART_URL = "corvane-mobile:restart";
