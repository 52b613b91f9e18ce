// The shell facts the settings view uses, from the page's environment.
export type { ShellKind } from "../shell/environment";
export { DESKTOP_RESTART_URL, MOBILE_RESTART_URL } from "../shell/environment";
