// Which shell hosts the page and its restart addresses, as the app shell
// determines them; the settings view needs them for the restart button.
export { DESKTOP_RESTART_URL, MOBILE_RESTART_URL, type ShellKind } from "../shell/environment";
