import { useConnection } from "./connection";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { useSettingsToggle } from "./settings/useSettingsToggle";
import { PhoneShell } from "./phone/PhoneShell";
import { shellKind } from "./shell";
import { DesktopTabBar } from "./tabs/DesktopTabBar";
import type { TabSet } from "./tabs/tabSet";

const STATUS_TEXT = { connecting: "Connecting…", connected: "Connected", closed: "Reconnecting…", stopped: "No local profile" } as const;

export function App({ initialTabs }: { initialTabs?: TabSet }) {
  const connection = useConnection();
  const settings = useSettingsToggle();
  const shell = shellKind();
  const main = (
    <main className="flex-1 overflow-auto p-4 text-zinc-300">
      {connection.convo && <p data-testid="conversation-id">Conversation {connection.convo}</p>}
    </main>
  );
  if (shell === "mobile") {
    return (
      <div className="flex h-dvh flex-col">
        <PhoneShell connection={connection} settingsEnabled={connection.state?.settings_available !== false} onOpenSettings={settings.show}>
          {main}
        </PhoneShell>
        {settings.open && (
          <ToastProvider>
            <Settings convo={connection.convo} onClose={settings.close} shell={shell} />
          </ToastProvider>
        )}
      </div>
    );
  }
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
      {shell === "desktop" && initialTabs && <DesktopTabBar initial={initialTabs} connection={connection} />}
      {main}
      {settings.open && (
        <ToastProvider>
          <Settings convo={connection.convo} onClose={settings.close} shell={shell} />
        </ToastProvider>
      )}
    </div>
  );
}
