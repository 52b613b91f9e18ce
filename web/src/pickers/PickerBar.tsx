// The working folder, the conversation list and the selection chip side by
// side, for the app shell's header.
import { useCloudDevices } from "../cloud/hooks";
import { useCloudProfiles } from "../cloud/profiles";
import { useSubmit, type ConnectionView } from "../connection";
import { shellKind } from "../shell";
import { useShell } from "../shell/context";
import type { ConversationSummaryWire } from "../wire";
import { ConversationPicker } from "./ConversationPicker";
import { WorkingFolderButton } from "./DirectoryPicker";
import { SelectionControl } from "./SelectionControl";

// Layout and notices come from the app shell when there is one.
export function PickerBar(props: {
  link: ConnectionView;
  layout?: "phone" | "desktop";
  notify?: (text: string) => void;
  desktopShell?: boolean;
  onOpen?: (row: ConversationSummaryWire) => void;
}) {
  const shell = useShell();
  const notify = props.notify ?? shell?.notify ?? (() => undefined);
  const { switchCwd } = useSubmit(props.link, { onError: notify });
  const devices = useCloudDevices();
  const { rows } = useCloudProfiles();
  return (
    <div data-testid="picker-bar" className="flex min-w-0 flex-wrap items-center gap-1">
      <WorkingFolderButton link={props.link} switchCwd={switchCwd} />
      <ConversationPicker
        link={props.link}
        desktopShell={props.desktopShell ?? shellKind() === "desktop"}
        onOpen={props.onOpen}
        deviceProfiles={rows}
      />
      <SelectionControl
        link={props.link}
        layout={props.layout ?? shell?.layout ?? "desktop"}
        notify={notify}
        devices={devices}
        deviceProfiles={rows}
      />
    </div>
  );
}
