// The live connection to the agent program: one socket for the page, the
// followed conversation's snapshot and the submit rules of the composer.
export { useConnection, pageConnection } from "./useConnection";
export { useSubmit, classifyComposerText, type ComposerAction, type SubmitOptions, type Submit } from "./submit";
export type { ConnectionStatus, ConnectionView, DirListing, SlashCommand, SwitchConvo } from "./types";
export { conversationIdOf, messagesOf, cursorOf } from "./sync";
