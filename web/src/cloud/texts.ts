// The cloud screens' texts, and the words shown for trust errors and for
// the error codes of the cloud routes.
import type { LoggedOutReason, TrustErrorName } from "./store";

export const TEXT = {
  loading: "Connecting to Corvane…",
  disabled: "Cloud mode is off on this machine.",
  signInOpened: "Finish signing in in the new tab.",
  connecting: (n: number) => `Connecting… (attempt ${n})`,
  firstTitle: "No devices yet",
  firstBody:
    "No trusted devices on this account yet. Adding this one creates the account's permanent device history, the reference point every later device is checked against. This machine gets no special privileges; afterwards, any device on the account can approve or revoke any other. Only do this on a machine you control.",
  requesting: "Requesting approval…",
  waitingTitle: "Waiting for approval",
  waitingBody: "Open Corvane on another of your devices and approve this one within 15 minutes. Check that the words match.",
  rejectedTitle: "Not approved",
  rejectedBody: "Another of your devices rejected this one. If that was a mistake, try again and approve it there.",
  devicesTitle: "Your devices",
  thisDevice: "(this device)",
  online: "Online",
  offline: "Offline",
  waitingRequest: (name: string, platform: string) => `Waiting: ${name} (${platformName(platform)})`,
  connectingHelp:
    "Corvane keeps trying on its own. If this goes on, check this machine's network and the relay address (general.cloud.relay in config.yaml).",
  trustTitle: "Cloud is stopped",
  trustBody: "Sign out to reset cloud on this device. You'll need another device's approval to rejoin.",
  loginFailed: (error: string) => `Sign-in failed: ${error}`,
  approveTitle: (name: string) => `Add '${name}'?`,
  approveBody: "Only approve if these words match the new device.",
  approveLine: (platform: string, left: number) => {
    const s = Math.max(0, left);
    return `${platformName(platform)} · expires in ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  },
  firstConfirmTitle: "Add this as the first device?",
  firstConfirmBody:
    "This makes this machine the first entry in the account's permanent device history, the reference point every later device is checked against. It gets no extra privileges; afterwards, any device on the account can approve or revoke any other. If someone else has already signed in, do not continue.",
  firstConfirmButton: "Add as first device",
  revokeTitle: (name: string) => `Revoke '${name}'?`,
  revokeBody: "It will lose access to your devices. This cannot be undone; it must be re-approved to rejoin.",
  signOutTitle: "Sign out of cloud on this device?",
  signOutBody: "This device will be removed from your account. Another device must approve it to rejoin.",
  keyringTitle: "No system keyring",
  keyringWhere: (path: string) =>
    `This device keeps its cloud identity in ${path}, readable only by you, because the system keyring (Secret Service) could not be used when Corvane started.`,
  keyringMeaning:
    "If this device kept its identity in the keyring before, this is a new identity: it asks your other devices to approve it as a new device, and the old one stays in your device list. To go on as before, quit Corvane and start it where the keyring is available, for example from your desktop session. Otherwise approve this device from another one and revoke the old entry.",
} as const;

/** A device's platform code as a name; Corvane itself runs on Linux (code 1). */
export function platformName(code: string): string {
  return code === "1" ? "Linux" : `another system (platform ${code})`;
}

/**
 * Why the last attempt to reach the cloud service failed, in words; the
 * actor's own text stays beside it for a bug report.
 */
export function connectingFailure(lastError: string): string {
  if (lastError === "socket closed") return "The cloud service closed the connection.";
  if (lastError.startsWith("socket closed during ")) return "The cloud service closed the connection while sending your device history.";
  if (lastError === "no Challenge" || lastError === "no Welcome") return "The cloud service answered in a way this version of Corvane doesn't understand.";
  if (lastError.startsWith("the relay did not")) return "The cloud service didn't answer in time.";
  return "Corvane couldn't reach the cloud service.";
}

export const LOGGED_OUT: Record<LoggedOutReason, string> = {
  never: "Sign in to sync your devices.",
  expired: "Your session expired. Sign in again.",
  signed_out: "You signed out.",
};

export const TRUST: Record<TrustErrorName, string> = {
  genesis_mismatch: "Cloud trust error: this device's saved device history doesn't match your account's. Cloud is stopped.",
  fork: "Cloud trust error: conflicting device histories detected. Cloud is stopped.",
  revoked: "This device was revoked by another of your devices.",
  chain_invalid: "Cloud trust error: the device history is invalid. Cloud is stopped.",
  seed_store_error: "This device can't read its secure key storage. Cloud is paused; nothing was reset.",
  forgotten:
    "The cloud service no longer knows this device: its account was reset, or you signed in to another account. Sign out, then sign in again to rejoin.",
};

const CODES: Record<string, string> = {
  settings_disabled: "Settings are locked on this device.",
  not_active: "Cloud isn't connected yet. Try again in a moment.",
  trust: "Cloud is stopped because of a trust error.",
  already_logged_in: "Already signed in.",
  not_pending_empty: "This account already has a device.",
  genesis_taken: "Another device just became first; waiting for its approval.",
  chain_busy: "Another change is in progress. Try again.",
  last_device: "You can't revoke the last device; sign out instead.",
  unknown_device: "That device is no longer on your account.",
  use_logout: "To remove this device, sign out.",
  offline: "That device is offline.",
  refused: "That device refused the request.",
  relay: "The cloud service didn't respond. Try again.",
};

/** An action's failure as shown: the code's text where it has one, else the server's text. */
export const errorText = (error: string, code: string | null): string => (code !== null && Object.hasOwn(CODES, code) ? CODES[code] : error);
