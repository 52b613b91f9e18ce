// The followed conversation's rows: the windowed list, its rows, Markdown
// and attachments.
export { Transcript, jumpToLatest, type TranscriptProps } from "./Transcript";
export { EmptyState } from "./EmptyState";
export { Markdown } from "./Markdown";
export { Lightbox, type LightboxImage } from "./Lightbox";
export { Attachments, FileChip } from "./Attachments";
export { CopyButton } from "./CopyButton";
export {
  addressPrefix,
  fileGroup,
  GROUP_COLOR,
  PICTURE_TYPES,
  shortenName,
  sizeText,
  toViewRow,
  type FileGroup,
  type Layout,
  type RowAttachment,
  type ViewRow,
} from "./rows";
