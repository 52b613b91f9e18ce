// The working folder, the conversation list and the selection chip side by
// side, for the app shell's header.
import type { ConversationSummaryWire } from "../wire";
import { ConversationPicker } from "./ConversationPicker";
import { WorkingFolderButton } from "./DirectoryPicker";
import type { PickerLink } from "./link";
import { SelectionControl } from "./SelectionControl";

export function PickerBar(props: {
  link: PickerLink;
  switchCwd: (path: string) => void;
  layout: "phone" | "desktop";
  notify: (text: string) => void;
  desktopShell?: boolean;
  onOpen?: (row: ConversationSummaryWire) => void;
}) {
  return (
    <div data-testid="picker-bar" className="flex min-w-0 flex-wrap items-center gap-1">
      <WorkingFolderButton link={props.link} switchCwd={props.switchCwd} />
      <ConversationPicker link={props.link} desktopShell={props.desktopShell} onOpen={props.onOpen} />
      <SelectionControl link={props.link} layout={props.layout} notify={props.notify} />
    </div>
  );
}
