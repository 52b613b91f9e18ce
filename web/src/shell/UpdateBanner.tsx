// The desktop window's update bar: polls "update_status" and installs on
// request. Shown only in the desktop shell.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeDesktop, shellKind } from "./environment";
import {
  initialUpdateBanner,
  parseUpdateStatus,
  POLL_MS,
  updateBannerView,
  versionToInstall,
  type UpdateBannerState,
} from "./updateBanner";
import { Icon } from "../ui/Icon";

export function UpdateBanner() {
  const [state, setState] = useState<UpdateBannerState>(initialUpdateBanner);
  const stateRef = useRef(state);
  stateRef.current = state;
  const desktop = shellKind() === "desktop";

  useEffect(() => {
    if (!desktop) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      invokeDesktop("update_status").then(
        (reply) => {
          if (stopped) return;
          setState((s) => ({ ...s, status: parseUpdateStatus(reply) }));
          timer = setTimeout(poll, POLL_MS);
        },
        () => {
          // The bundle cannot update itself: quiet for the page's life.
          if (!stopped) setState((s) => ({ ...s, status: null }));
        },
      );
    };
    poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [desktop]);

  const install = useCallback(() => {
    const version = versionToInstall(stateRef.current);
    if (version === null) return;
    setState((s) => ({ ...s, restarting: true }));
    invokeDesktop("update_install").then(
      () => setState((s) => ({ ...s, restarting: false, failedVersion: null })),
      () => setState((s) => ({ ...s, restarting: false, failedVersion: version })),
    );
  }, []);

  const dismiss = useCallback(() => {
    setState((s) => (s.status?.state === "available" ? { ...s, dismissedVersion: s.status.version ?? "" } : s));
  }, []);

  if (!desktop) return null;
  const view = updateBannerView(state);
  if (!view) return null;
  const button = "rounded px-2 py-0.5 text-xs font-medium";
  return (
    <div role="status" data-testid="update-banner" className="flex items-center gap-3 border-b border-emerald-800 bg-emerald-950 px-4 py-1.5 text-sm text-emerald-200">
      {view.kind === "failed" && (
        <>
          <span className="flex-1">Update to v{view.version} failed</span>
          <button className={`${button} bg-emerald-700 text-white`} onClick={install}>Retry</button>
        </>
      )}
      {view.kind === "installing" && <span className="flex-1">Installing update…</span>}
      {view.kind === "restarting" && (
        <>
          <span className="flex-1">Restarting…</span>
          <button className={`${button} bg-emerald-800 text-emerald-300`} disabled>Restart to update</button>
        </>
      )}
      {view.kind === "available" && (
        <>
          <span className="flex-1">Update available — v{view.version}</span>
          <button className={`${button} bg-emerald-700 text-white`} onClick={install}>Restart to update</button>
          <button className={`${button} text-emerald-300`} onClick={dismiss}>Later</button>
          <button className={`${button} text-emerald-300`} aria-label="Dismiss" onClick={dismiss}><Icon name="close" text="✕" /></button>
        </>
      )}
    </div>
  );
}
