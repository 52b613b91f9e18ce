import { useConnection } from "./connection";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { useSettingsToggle } from "./settings/useSettingsToggle";
import type { TabSet } from "./tabs/tabSet";

const STATUS_TEXT = { connecting: "Connecting…", connected: "Connected", closed: "Reconnecting…", stopped: "No local profile" } as const;

export function App(_props: { initialTabs?: TabSet }) {
  const connection = useConnection();
  const settings = useSettingsToggle();
  return (
    <div className="flex h-dvh flex-col">
      <header className="flex items-center gap-3 border-b border-zinc-800 px-4 py-2">
        <img src="/logo_oriel.png" alt="" className="h-8 w-8 rounded-full" />
        <h1 className="text-lg font-semibold">Corvane</h1>
        <span
          data-testid="connection-status"
          data-status={connection.status}
          className={connection.status === "connected" ? "text-emerald-400" : "text-zinc-400"}
        >
          {STATUS_TEXT[connection.status]}
        </span>
        <button type="button" title="Settings (Ctrl+,)" aria-label="Settings" className="ml-auto text-xl text-zinc-400 hover:text-white" onClick={settings.show}>
          ⚙
        </button>
      </header>
      <main className="flex-1 overflow-auto p-4 text-zinc-300">
        {connection.convo && <p data-testid="conversation-id">Conversation {connection.convo}</p>}
      </main>
      {settings.open && (
        <ToastProvider>
          <Settings convo={connection.convo} onClose={settings.close} />
        </ToastProvider>
      )}
    </div>
  );
}
