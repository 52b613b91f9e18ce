// The composer fed from the connection hook's object and the snapshot.
import type { MutableRefObject } from "react";
import type { ConnectionView } from "../connection/types";
import type { AppStateJson } from "../wire";
import { readCatalog, remotePrefix } from "../pickers/address";
import { Composer, type ComposerApi } from "./Composer";
import type { Layout, SubAgentState } from "./composerTexts";
import { uploadLimits } from "./uploadQueue";

export type ComposerLink = Pick<ConnectionView, "connected" | "state" | "convo" | "profile" | "commands" | "send">;

function subAgentOf(state: AppStateJson | null): SubAgentState | null {
  const raw = state?.sub_agent as { pausable?: unknown; pause?: unknown } | null | undefined;
  if (!raw || typeof raw !== "object") return null;
  const pause = raw.pause === "paused" || raw.pause === "pausing" ? raw.pause : "running";
  return { pausable: raw.pausable === true, pause };
}

export function ConnectedComposer(props: {
  link: ComposerLink;
  submit: (text: string, attachments: string[]) => void;
  layout: Layout;
  watchedRole?: string | null;
  onClearWatch?: () => void;
  onSent?: () => void;
  apiRef?: MutableRefObject<ComposerApi | null>;
  draftKey?: string | null;
  hidden?: boolean;
}) {
  const { link } = props;
  const s = link.state;
  const running = s?.is_running === true;
  return (
    <Composer
      connected={link.connected}
      running={running}
      convo={link.convo}
      commands={link.commands}
      onSubmit={props.submit}
      send={link.send}
      subAgent={subAgentOf(s)}
      watchedRole={props.watchedRole}
      onClearWatch={props.onClearWatch}
      pendingInputCount={typeof s?.pending_input_count === "number" ? s.pending_input_count : 0}
      supportsVision={s?.supports_vision !== false}
      settingsAvailable={s?.settings_available === true}
      stopPending={s?.stop_pending === true}
      layout={props.layout}
      limits={uploadLimits(s)}
      prefix={remotePrefix(link.profile, readCatalog(s))}
      draftKey={props.draftKey}
      onSent={props.onSent}
      apiRef={props.apiRef}
      hidden={props.hidden}
    />
  );
}
