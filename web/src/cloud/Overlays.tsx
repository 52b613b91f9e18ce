// What the cloud shows on every screen: the red bar of a trust error (in
// the page's flow, under its header) and, over everything, the question
// whether to add a new device. Both render nothing while cloud is
// unavailable.
import { useEffect, useState } from "react";
import { conversationCache, followCloudState } from "../cache/conversationCache";
import { pageConnection } from "../connection/useConnection";
import { ConfirmDialog } from "./ConfirmDialog";
import { useCloud } from "./hooks";
import { cloudStore, requestToShow, type CloudRequest } from "./store";
import { TEXT, TRUST } from "./texts";

const nowSeconds = () => Math.floor(Date.now() / 1000);

function useSecondClock(on: boolean): number {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    if (!on) return;
    setNow(nowSeconds());
    const t = setInterval(() => setNow(nowSeconds()), 1000);
    return () => clearInterval(t);
  }, [on]);
  return now;
}

function ApprovalDialog({ request, now, busy }: { request: CloudRequest; now: number; busy: boolean }) {
  const body = { letter_id: request.letter_id };
  return (
    <ConfirmDialog
      title={TEXT.approveTitle(request.name)}
      busy={busy}
      onLater={() => cloudStore.dismiss(request.letter_id)}
      testId="cloud-approve"
      actions={[
        { label: "Not now", kind: "neutral", run: () => cloudStore.dismiss(request.letter_id) },
        { label: "Reject", kind: "danger", run: () => cloudStore.act("/api/cloud/enroll/reject", body) },
        { label: "Approve", kind: "primary", run: () => cloudStore.act("/api/cloud/enroll/approve", body) },
      ]}
    >
      <p>{TEXT.approveBody}</p>
      <ol className="my-3 grid grid-cols-2 gap-x-6 gap-y-1 font-mono text-lg">
        {request.sas.map((w, i) => (
          <li key={i}>
            <span className="mr-2 text-zinc-500">{i + 1}.</span>
            {w}
          </li>
        ))}
      </ol>
      <p className="text-xs text-zinc-400">{TEXT.approveLine(request.platform, request.expires_at - now)}</p>
    </ConfirmDialog>
  );
}

// Every snapshot also reaches the offline cache and the connection, which
// file the copies of cloud devices by their ids.
function useFollowCloud() {
  useEffect(
    () =>
      cloudStore.onSnapshot((s) => {
        pageConnection().setCloudDevices(s.state === "active" ? s.devices : []);
        followCloudState(conversationCache(), s).catch(() => undefined);
      }),
    [],
  );
}

export function CloudTrustBanner() {
  const { snapshot, available } = useCloud();
  if (!available || snapshot?.state !== "trust") return null;
  return (
    <div role="alert" data-testid="cloud-trust-banner" className="flex flex-wrap items-center gap-3 bg-red-800 px-4 py-2 text-sm text-white">
      <span>{TRUST[snapshot.trust_error]}</span>
      {/* Colours of its own, not the neutral scale's: the banner stays red in both themes. */}
      <button
        type="button"
        className="ml-auto rounded bg-white px-2 py-0.5 text-xs font-medium text-red-800 hover:bg-red-50"
        onClick={() => window.dispatchEvent(new Event("corvane:open-cloud-settings"))}
      >
        Open Cloud settings
      </button>
    </div>
  );
}

export function CloudOverlays() {
  useFollowCloud();
  const { snapshot, available, dismissed, busy } = useCloud();
  const active = available && snapshot?.state === "active";
  const now = useSecondClock(active);
  if (!available || snapshot?.state !== "active") return null;
  const request = requestToShow(snapshot.requests, dismissed, now);
  return request ? <ApprovalDialog key={request.letter_id} request={request} now={now} busy={busy} /> : null;
}
