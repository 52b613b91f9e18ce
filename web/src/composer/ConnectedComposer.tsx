// The composer fed from the connection hook's object and the snapshot.
import type { MutableRefObject } from "react";
import { useSubmit, type ConnectionView } from "../connection";
import type { AppStateJson } from "../wire";
import { shellKind } from "../shell";
import { useShell } from "../shell/context";
import { addressPrefix, jumpToLatest } from "../transcript";
import { Composer, type ComposerApi } from "./Composer";
import type { Layout, SubAgentState } from "./composerTexts";
import { uploadLimits } from "./uploadQueue";


function subAgentOf(state: AppStateJson | null): SubAgentState | null {
  const run = state?.sub_agent;
  return run ? { pausable: run.pausable, pause: run.pause } : null;
}

export function ConnectedComposer(props: {
  link: ConnectionView;
  /** Default: the connection's submit hook, its refusals on the shell's notice line. */
  submit?: (text: string, attachments: string[]) => void;
  layout?: Layout;
  watchedRole?: string | null;
  onClearWatch?: () => void;
  /** After each send; by default the transcript jumps to its newest row. */
  onSent?: () => void;
  apiRef?: MutableRefObject<ComposerApi | null>;
  /** Default: one draft per conversation in a mobile shell, none elsewhere. */
  draftKey?: string | null;
  hidden?: boolean;
}) {
  const { link } = props;
  const shell = useShell();
  const submit = useSubmit(link, { onError: shell?.notify }).submit;
  const s = link.state;
  const running = s?.is_running === true;
  return (
    <Composer
      connected={link.connected}
      running={running}
      convo={link.convo}
      commands={link.commands}
      onSubmit={props.submit ?? submit}
      send={link.send}
      subAgent={subAgentOf(s)}
      watchedRole={props.watchedRole}
      onClearWatch={props.onClearWatch}
      pendingInputCount={typeof s?.pending_input_count === "number" ? s.pending_input_count : 0}
      supportsVision={s?.supports_vision !== false}
      settingsAvailable={s?.settings_available === true}
      stopPending={s?.stop_pending === true}
      layout={props.layout ?? shell?.layout ?? "desktop"}
      limits={uploadLimits(s)}
      prefix={addressPrefix(link.profile, s?.catalog)}
      draftKey={"draftKey" in props ? props.draftKey : shellKind() === "mobile" ? link.convo : undefined}
      onSent={props.onSent ?? jumpToLatest}
      apiRef={props.apiRef}
      hidden={props.hidden}
    />
  );
}
