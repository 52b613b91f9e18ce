// What the desktop window's update bar shows, from the last update status,
// this page's own install attempts and a dismissed version.

export interface UpdateStatus {
  state: string;
  version?: string;
}

export interface UpdateBannerState {
  status: UpdateStatus | null;
  restarting: boolean;
  failedVersion: string | null; // an install of this page that failed
  dismissedVersion: string | null;
}

export const initialUpdateBanner: UpdateBannerState = {
  status: null,
  restarting: false,
  failedVersion: null,
  dismissedVersion: null,
};

export type UpdateBannerView =
  | { kind: "failed"; version: string }
  | { kind: "installing" }
  | { kind: "restarting" }
  | { kind: "available"; version: string }
  | null;

/** A reply of "update_status", or null when it is not one. */
export function parseUpdateStatus(reply: unknown): UpdateStatus | null {
  if (typeof reply !== "object" || reply === null) return null;
  const { state, version } = reply as { state?: unknown; version?: unknown };
  if (typeof state !== "string") return null;
  return typeof version === "string" ? { state, version } : { state };
}

/** First match wins. */
export function updateBannerView(s: UpdateBannerState): UpdateBannerView {
  if (s.failedVersion !== null) return { kind: "failed", version: s.failedVersion };
  const state = s.status?.state;
  const version = s.status?.version ?? "";
  if (state === "installing") return { kind: "installing" };
  if (s.restarting) return { kind: "restarting" };
  if (state === "available" && version !== s.dismissedVersion) return { kind: "available", version };
  if (state === "failed") return { kind: "failed", version };
  return null;
}

/** The version an install would fetch now, or null when there is nothing to install. */
export function versionToInstall(s: UpdateBannerState): string | null {
  if (s.restarting) return null;
  const state = s.status?.state;
  if ((state === "available" || state === "failed") && s.status?.version) return s.status.version;
  return s.failedVersion;
}

export const POLL_MS = 30_000;
