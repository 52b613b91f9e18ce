import { messagesOf, useConnection } from "./connection";
import { ConnectedComposer } from "./composer/ConnectedComposer";
import { FileDropZone } from "./composer/FileDropZone";
import { useChatControls } from "./composer/useChatControls";
import { PickerBar } from "./pickers/PickerBar";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { useSettingsToggle } from "./settings/useSettingsToggle";
import { addressPrefix, Transcript, useTranscriptKey } from "./transcript";

const STATUS_TEXT = { connecting: "Connecting…", connected: "Connected", closed: "Reconnecting…", stopped: "No local profile" } as const;
const NO_ROWS: unknown[] = [];

export function App() {
  const connection = useConnection();
  const settings = useSettingsToggle();
  const messages = messagesOf(connection.state) ?? NO_ROWS;
  const transcriptKey = useTranscriptKey(connection.convo, messages.length);
  const chat = useChatControls(connection);
  return (
    <div className="flex h-dvh flex-col">
      <header className="flex min-w-0 flex-wrap items-center gap-3 border-b border-zinc-800 px-4 py-2">
        <img src="/logo_oriel.png" alt="" className="h-8 w-8 rounded-full" />
        <h1 className="text-lg font-semibold">Corvane</h1>
        <span
          data-testid="connection-status"
          data-status={connection.status}
          className={connection.status === "connected" ? "text-emerald-400" : "text-zinc-400"}
        >
          {STATUS_TEXT[connection.status]}
        </span>
        <PickerBar link={connection} switchCwd={chat.switchCwd} layout={chat.layout} notify={chat.notify} />
        {chat.notice && <span role="status" className="text-xs text-zinc-400">{chat.notice}</span>}
        {connection.convo && (
          <p data-testid="conversation-id" className="ml-auto truncate text-xs text-zinc-500">
            Conversation {connection.convo}
          </p>
        )}
        <button type="button" title="Settings (Ctrl+,)" aria-label="Settings" className="ml-auto text-xl text-zinc-400 hover:text-white" onClick={settings.show}>
          ⚙
        </button>
      </header>
      <FileDropZone className="flex min-h-0 flex-1 flex-col" onFiles={chat.addFiles}>
        <main className="min-h-0 flex-1 text-zinc-300">
          <Transcript
            key={transcriptKey}
            messages={messages}
            prefix={addressPrefix(connection.profile, connection.state?.catalog)}
            layout="desktop"
            welcome={messages.length === 0 ? connection.state?.welcome : undefined}
          />
        </main>
        <ConnectedComposer link={connection} submit={chat.submit} layout={chat.layout} apiRef={chat.composer} />
      </FileDropZone>
      {settings.open && (
        <ToastProvider>
          <Settings convo={connection.convo} onClose={settings.close} />
        </ToastProvider>
      )}
    </div>
  );
}
