// The links a phone or another machine connects with: fetched once when the
// pane opens; the token stays off the screen until the user asks for the QR
// line of one link.
import { useEffect, useState } from "react";
import { getPairing } from "../api";
import { Card } from "../controls";
import { getPath, type YamlDoc } from "../yamlDoc";
import { UNAVAILABLE_TEXT, linkOrigin, localProfiles, offeredLink, pairingState, type PairingState } from "./generalValues";
import { Button } from "../../ui/Button";

const TITLE = "Connect a phone or another Corvane";

export function PairingCard({ doc }: { doc: YamlDoc }) {
  const [state, setState] = useState<PairingState | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [shown, setShown] = useState(false);

  useEffect(() => {
    let live = true;
    getPairing()
      .then((reply) => live && setState(pairingState(reply)))
      .catch(() => undefined); // a failed request shows no card
    return () => {
      live = false;
    };
  }, []);

  if (!state) return null;
  if (state.kind === "unavailable") {
    return (
      <Card title={TITLE} testId="pairing-card">
        <p className="text-sm text-zinc-400">{UNAVAILABLE_TEXT[state.reason]}</p>
      </Card>
    );
  }

  const profiles = localProfiles(getPath(doc, ["profiles"]));
  const profile = chosen !== null && profiles.includes(chosen) ? chosen : (profiles[0] ?? "");
  const link = state.links.length > 0 ? offeredLink(state.links[0], profile) : "";
  return (
    <Card title={TITLE} testId="pairing-card">
      <p className="text-sm text-zinc-400">Open a link on a phone (or paste it in Settings → Profiles on the other Corvane).</p>
      <ul className="font-mono text-xs" data-testid="pairing-origins">
        {state.links.map((l, i) => (
          <li key={i}>{linkOrigin(l)}</li>
        ))}
      </ul>
      <div className="flex items-center gap-2">
        <select aria-label="Profile" className="rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-sm" value={profile} onChange={(e) => setChosen(e.target.value)}>
          {profiles.map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        {shown ? (
          <Button onClick={() => void navigator.clipboard?.writeText(link).catch(() => undefined)}>
            Copy link
          </Button>
        ) : (
          <Button disabled={link === ""} onClick={() => setShown(true)}>
            Show QR
          </Button>
        )}
      </div>
      {shown && link !== "" && (
        <>
          <code className="block font-mono text-xs break-all" data-testid="pairing-link">
            {link}
          </code>
          <div className="rounded border border-zinc-600 p-3 font-mono text-xs break-all" data-testid="pairing-qr">
            {link}
          </div>
        </>
      )}
    </Card>
  );
}
