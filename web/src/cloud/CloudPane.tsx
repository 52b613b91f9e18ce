// The "Cloud" section of the settings view: sign in, make this the first
// device, wait for approval, the account's devices with their revoke
// buttons, and sign out. What it shows follows the cloud store; every
// action's outcome arrives through the state stream.
import { useState, type ReactNode } from "react";
import { Button } from "../ui/Button";
import { ConfirmDialog } from "./ConfirmDialog";
import { useCloud } from "./hooks";
import { cloudStore, type CloudDevice, type CloudSnapshot } from "./store";
import { connectingFailure, errorText, LOGGED_OUT, platformName, TEXT, TRUST } from "./texts";

type Confirm = { kind: "first" } | { kind: "signout" } | { kind: "revoke"; device: CloudDevice };

const act = (url: string, body?: unknown) => cloudStore.act(url, body).catch(() => undefined);

function SasWords({ words }: { words: readonly string[] }) {
  return (
    <ol data-testid="cloud-sas" className="my-2 grid grid-cols-2 gap-x-6 gap-y-1 font-mono text-lg sm:grid-cols-3">
      {words.map((w, i) => (
        <li key={i}>
          <span className="mr-2 text-zinc-500">{i + 1}.</span>
          {w}
        </li>
      ))}
    </ol>
  );
}

// Only a known state gets a dot: the relay does not say whether the other
// devices are on, and a row of "unknown" marks tells the user nothing.
function Dot({ online }: { online: boolean }) {
  const label = online ? TEXT.online : TEXT.offline;
  return <span role="img" aria-label={label} title={label} className={`inline-block h-2.5 w-2.5 shrink-0 rounded-full ${online ? "bg-green-500" : "bg-zinc-500"}`} />;
}

function Title({ children, red = false }: { children: ReactNode; red?: boolean }) {
  return <h3 className={`text-base font-semibold ${red ? "text-alert" : ""}`}>{children}</h3>;
}

export function CloudPane() {
  const cloud = useCloud();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [signIn, setSignIn] = useState<{ url: string | null; waiting: boolean }>({ url: null, waiting: false });
  const { snapshot, busy } = cloud;

  const startSignIn = async () => {
    setSignIn({ url: null, waiting: false });
    let reply: unknown;
    try {
      reply = await cloudStore.act("/api/cloud/login");
    } catch {
      // Another tab's sign-in is still waiting: say so, not as an error.
      if (cloudStore.getSnapshot().error_code === "login_in_flight") setSignIn({ url: null, waiting: true });
      return;
    }
    const url = typeof reply === "object" && reply !== null && typeof (reply as { auth_url?: unknown }).auth_url === "string" ? (reply as { auth_url: string }).auth_url : null;
    if (!url) return;
    setSignIn({ url, waiting: true });
    // Opened blank first so that its link back to this page can be cut
    // ("noopener" would hide whether a tab opened at all).
    const tab = window.open("", "_blank");
    if (!tab) {
      window.location.assign(url);
      return;
    }
    tab.opener = null;
    tab.location.href = url;
  };

  const signOut = (
    <Button tone="neutral" onClick={() => setConfirm({ kind: "signout" })}>
      Sign out
    </Button>
  );

  const body = (s: CloudSnapshot): ReactNode => {
    switch (s.state) {
      case "disabled":
        return <p>{TEXT.disabled}</p>;
      case "logged_out":
        return (
          <>
            <p>{LOGGED_OUT[s.reason]}</p>
            {signIn.waiting && (
              <p className="text-sm text-zinc-300">
                {TEXT.signInOpened}{" "}
                {signIn.url && (
                  <a href={signIn.url} target="_blank" rel="noopener noreferrer" className="text-sky-400 underline">
                    Open sign-in page
                  </a>
                )}
              </p>
            )}
            <Button tone="primary" className="self-start" disabled={busy} onClick={() => void startSignIn()}>
              Sign in
            </Button>
          </>
        );
      case "connecting":
        return (
          <>
            <p>{TEXT.connecting(s.attempt)}</p>
            {s.last_error && (
              <div data-testid="cloud-last-error" className="flex flex-col gap-1">
                <p>{connectingFailure(s.last_error)}</p>
                <p className="text-zinc-400">{TEXT.connectingHelp}</p>
                <p className="text-xs text-zinc-400">Details: {s.last_error}</p>
              </div>
            )}
            <div>{signOut}</div>
          </>
        );
      case "pending":
        if (s.rejected) {
          return (
            <>
              <Title red>{TEXT.rejectedTitle}</Title>
              <p className="text-alert">{TEXT.rejectedBody}</p>
              <div className="flex gap-2">
                <Button tone="primary" disabled={busy} onClick={() => void act("/api/cloud/enroll/retry")}>
                  Try again
                </Button>
                {signOut}
              </div>
            </>
          );
        }
        if (s.empty_account) {
          return (
            <>
              <Title>{TEXT.firstTitle}</Title>
              <p>{TEXT.firstBody}</p>
              <Button tone="primary" className="self-start" onClick={() => setConfirm({ kind: "first" })}>
                Add this as the first device
              </Button>
            </>
          );
        }
        if (s.sas) {
          return (
            <>
              <Title>{TEXT.waitingTitle}</Title>
              <SasWords words={s.sas} />
              <p>{TEXT.waitingBody}</p>
              <div>{signOut}</div>
            </>
          );
        }
        return <p>{TEXT.requesting}</p>;
      case "active":
        return (
          <>
            <Title>{TEXT.devicesTitle}</Title>
            {s.requests.map((r) => (
              <div key={r.letter_id} data-testid="cloud-request" className="flex flex-wrap items-center gap-2 text-sm">
                <span>{TEXT.waitingRequest(r.name, r.platform)}</span>
                <Button size="xs" tone="primary" onClick={() => cloudStore.undismiss(r.letter_id)}>
                  Review
                </Button>
              </div>
            ))}
            <ul className="flex flex-col gap-2" data-testid="cloud-devices">
              {s.devices.map((d) => (
                <li key={d.id} data-testid="cloud-device" className="flex flex-wrap items-center gap-2 text-sm">
                  {/* This device is online: its page is answering through the relay. */}
                  {(d.self || d.online !== null) && <Dot online={d.self || d.online === true} />}
                  <span className="font-medium">{d.name}</span>
                  <span className="text-zinc-400">{platformName(d.platform)}</span>
                  {d.self ? (
                    <span className="text-zinc-400">{TEXT.thisDevice}</span>
                  ) : (
                    <Button size="xs" tone="danger" className="ml-auto" onClick={() => setConfirm({ kind: "revoke", device: d })}>
                      Revoke
                    </Button>
                  )}
                </li>
              ))}
            </ul>
            <div>{signOut}</div>
          </>
        );
      case "trust":
        return (
          <>
            <Title red>{TEXT.trustTitle}</Title>
            <p>{TEXT.trustBody}</p>
            <p className="text-alert">{TRUST[s.trust_error]}</p>
            <div>{signOut}</div>
          </>
        );
    }
  };

  const close = () => setConfirm(null);
  const confirmed = (url: string) => async () => {
    await act(url);
    close();
  };
  const dialog = (() => {
    if (!confirm) return null;
    const cancel = { label: "Cancel", kind: "neutral" as const, run: close };
    if (confirm.kind === "first") {
      return (
        <ConfirmDialog title={TEXT.firstConfirmTitle} busy={busy} onLater={close} testId="cloud-confirm" actions={[cancel, { label: TEXT.firstConfirmButton, kind: "primary", run: confirmed("/api/cloud/genesis") }]}>
          {TEXT.firstConfirmBody}
        </ConfirmDialog>
      );
    }
    if (confirm.kind === "signout") {
      return (
        <ConfirmDialog title={TEXT.signOutTitle} busy={busy} onLater={close} testId="cloud-confirm" actions={[cancel, { label: "Sign out", kind: "danger", run: confirmed("/api/cloud/logout") }]}>
          {TEXT.signOutBody}
        </ConfirmDialog>
      );
    }
    return (
      <ConfirmDialog
        title={TEXT.revokeTitle(confirm.device.name)}
        busy={busy}
        onLater={close}
        testId="cloud-confirm"
        actions={[cancel, { label: "Revoke", kind: "danger", run: confirmed(`/api/cloud/devices/${confirm.device.id}/revoke`) }]}
      >
        {TEXT.revokeBody}
      </ConfirmDialog>
    );
  })();

  const showLoginError = snapshot !== null && snapshot.state !== "active" && snapshot.last_login_error;
  const showError = cloud.error !== null && cloud.error_code !== "login_in_flight";
  return (
    <section data-testid="cloud-pane" data-state={snapshot?.state ?? "loading"} className="flex max-w-2xl flex-col gap-3 text-sm text-zinc-200">
      {showLoginError && (
        <p role="alert" className="text-alert">
          {TEXT.loginFailed(snapshot.last_login_error ?? "")}
        </p>
      )}
      {showError && (
        <p role="alert" data-testid="cloud-error" className="text-alert">
          {errorText(cloud.error ?? "", cloud.error_code)}
        </p>
      )}
      {snapshot ? body(snapshot) : <p>{TEXT.loading}</p>}
      {snapshot?.secrets_file && snapshot.state !== "disabled" && (
        <div data-testid="cloud-keyring-notice" className="mt-2 flex flex-col gap-1 rounded border border-zinc-700 bg-zinc-900 p-3 text-zinc-300">
          <h4 className="font-semibold text-zinc-100">{TEXT.keyringTitle}</h4>
          <p>{TEXT.keyringWhere(snapshot.secrets_file)}</p>
          <p>{TEXT.keyringMeaning}</p>
        </div>
      )}
      {dialog}
    </section>
  );
}
