// Where the page runs and the few switches that follow from it: the shell
// kind (an ordinary browser, the desktop program's window or a mobile app
// hosting the page), the edition the server reports, the desktop window's
// command bridge and the mobile shell's QR scanner.
//
// The hosts put these into the page before its own scripts run:
//   window.corvaneShell          "desktop" or "mobile"; anything else is a browser
//   window.corvaneDesktopInvoke  (command, args?) => Promise<reply>, desktop only
//   window.corvaneMobileInvoke   (command, args?) => Promise<reply>, mobile only

import { pageBackStack } from "../pickers/backStack";

export type ShellKind = "browser" | "desktop" | "mobile";
export type Edition = "full" | "local" | (string & {});

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

interface ShellWindow {
  corvaneShell?: unknown;
  corvaneDesktopInvoke?: unknown;
  corvaneMobileInvoke?: unknown;
}

const hostWindow = (): ShellWindow | undefined => (typeof window === "undefined" ? undefined : (window as ShellWindow));

/** The shell kind; only the exact texts "desktop" and "mobile" count. */
export function shellKind(): ShellKind {
  const value = hostWindow()?.corvaneShell;
  return value === "desktop" || value === "mobile" ? value : "browser";
}

// ---- edition -------------------------------------------------------------

let edition: Edition = "full";
const editionListeners = new Set<() => void>();

export const getEdition = (): Edition => edition;

export function setEdition(next: Edition): void {
  if (next === edition) return;
  edition = next;
  for (const listener of editionListeners) listener();
}

/** Follows a settings snapshot: its `boot.edition`, else "full". */
export function setEditionFromSettings(snapshot: unknown): void {
  const boot = (snapshot as { boot?: { edition?: unknown } } | null | undefined)?.boot;
  setEdition(typeof boot?.edition === "string" && boot.edition !== "" ? boot.edition : "full");
}

/** For useSyncExternalStore: `useSyncExternalStore(subscribeEdition, getEdition)`. */
export function subscribeEdition(listener: () => void): () => void {
  editionListeners.add(listener);
  return () => editionListeners.delete(listener);
}

// ---- desktop commands ------------------------------------------------------

export type DesktopCommand = "theme_set" | "update_status" | "update_install" | "clipboard_image_png";

/** Calls the desktop window's bridge; fails with "no desktop IPC" without one. */
export function invokeDesktop<T = unknown>(command: DesktopCommand, args?: Record<string, unknown>): Promise<T> {
  const invoke = hostWindow()?.corvaneDesktopInvoke;
  if (typeof invoke !== "function") return Promise.reject(new Error("no desktop IPC"));
  try {
    const reply = args === undefined ? (invoke as Invoke)(command) : (invoke as Invoke)(command, args);
    return Promise.resolve(reply) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Asks the desktop program to restart the server (it cancels the navigation). */
export const DESKTOP_RESTART_URL = "corvane-desktop:restart";
/** The mobile shell's restart link. */
export const MOBILE_RESTART_URL = "corvane-mobile:restart";

export function requestDesktopRestart(): void {
  window.location.href = DESKTOP_RESTART_URL;
}

/**
 * The clipboard's image as a file, or null when it holds none or the bridge
 * fails (a paste then carries on without it). The window answers the PNG
 * as base64 text, empty without an image: bytes would not cross its bridge.
 */
export async function desktopClipboardImage(): Promise<File | null> {
  try {
    const reply = await invokeDesktop<unknown>("clipboard_image_png");
    if (typeof reply !== "string" || reply === "") return null;
    const text = atob(reply); // throws on anything but base64
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return new File([bytes as BlobPart], "pasted-image.png", { type: "image/png" });
  } catch {
    return null;
  }
}

// ---- QR scanner ------------------------------------------------------------

export type QrScanResult = { kind: "ok"; text: string } | { kind: "cancelled" } | { kind: "failed"; message: string };

export const QR_GENERIC_FAILURE = "Couldn't scan the QR code. Try again, or paste the link instead.";
export const QR_CAMERA_NEEDED =
  "Camera access is needed to scan the QR code. Allow it in your phone's settings, then try again.";

export interface ScanOptions {
  /**
   * Puts an entry on the back-action stack and returns its removal; the
   * system back action then cancels the scan. The page's own stack when
   * not given.
   */
  pushBackAction?: (onBack: () => void) => () => void;
}

function pageBackAction(onBack: () => void): () => void {
  const stack = pageBackStack();
  const id = stack.open(onBack);
  return () => stack.closed(id);
}

const granted = (reply: unknown): boolean => (reply as { camera?: unknown } | null)?.camera === "granted";

/** Scans one QR code with the mobile shell's camera. */
export async function scanQrCode(options: ScanOptions = {}): Promise<QrScanResult> {
  const invoke = hostWindow()?.corvaneMobileInvoke;
  if (shellKind() !== "mobile" || typeof invoke !== "function") return { kind: "failed", message: QR_GENERIC_FAILURE };
  const call = invoke as Invoke;
  try {
    if (!granted(await call("plugin:barcode-scanner|check_permissions"))) {
      if (!granted(await call("plugin:barcode-scanner|request_permissions"))) {
        return { kind: "failed", message: QR_CAMERA_NEEDED };
      }
    }
  } catch {
    return { kind: "failed", message: QR_GENERIC_FAILURE };
  }

  let cancelled = false;
  const remove = (options.pushBackAction ?? pageBackAction)(() => {
    cancelled = true;
    Promise.resolve()
      .then(() => call("plugin:barcode-scanner|cancel"))
      .catch(() => undefined);
  });
  try {
    const reply = await call("plugin:barcode-scanner|scan", { formats: ["QR_CODE"] });
    if (typeof reply === "string" && reply !== "") return { kind: "ok", text: reply };
    return { kind: "failed", message: QR_GENERIC_FAILURE };
  } catch (e) {
    const message = e instanceof Error ? e.message : e;
    if (cancelled || message === "cancelled") return { kind: "cancelled" };
    // A failure text never shows a link.
    if (typeof message === "string" && !message.includes("http://") && !message.includes("https://")) {
      return { kind: "failed", message };
    }
    return { kind: "failed", message: QR_GENERIC_FAILURE };
  } finally {
    remove();
  }
}
