// The pane each settings section shows (Profiles has its own three levels
// and is drawn by the view itself).
import type { ComponentType } from "react";
import { CloudPane } from "../cloud/CloudPane";
import { GeneralPane } from "./panes/GeneralPane";
import { McpPane } from "./panes/McpPane";
import { ProvidersPane } from "./panes/ProvidersPane";
import { RawYamlPane } from "./panes/RawYamlPane";
import { SystemPane } from "./panes/SystemPane";
import type { Section } from "./sections";

export const PANES: Partial<Record<Section, ComponentType>> = {
  providers: ProvidersPane,
  mcps: McpPane,
  general: GeneralPane,
  system: SystemPane,
  raw: RawYamlPane,
  cloud: CloudPane,
};
