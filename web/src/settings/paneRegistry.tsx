// The pane each settings section shows (Profiles has its own three levels
// and is drawn by the view itself). A section without a pane yet shows a
// short note.
import type { ComponentType } from "react";
import { GeneralPane } from "./panes/GeneralPane";
import { McpPane } from "./panes/McpPane";
import { ProvidersPane } from "./panes/ProvidersPane";
import { RawYamlPane } from "./panes/RawYamlPane";
import { SystemPane } from "./panes/SystemPane";
import type { Section } from "./sections";

function NotYet() {
  return <p className="text-sm text-zinc-500">This section is not available in this build yet.</p>;
}

export const PANES: Partial<Record<Section, ComponentType>> = {
  providers: ProvidersPane,
  mcps: McpPane,
  general: GeneralPane,
  system: SystemPane,
  raw: RawYamlPane,
  cloud: NotYet,
};
