// The mobile shell's two screens around the conversation, fed by the page's
// connection: the provider holds which screen shows; the header and the
// chat list are placed by the app shell and read the provider.
import { createContext, useCallback, useContext, useRef, type MutableRefObject, type ReactNode } from "react";
import { useCloudDevices } from "../cloud/hooks";
import { useCloudProfiles } from "../cloud/profiles";
import { messagesOf, type ConnectionView } from "../connection";
import type { CatalogEntry as PickerEntry } from "../pickers/address";
import { listedProfiles } from "../pickers/selection";
import type { PanelsButton } from "../shell/AppShell";
import { useShell } from "../shell/context";
import type { CatalogEntry } from "./chatList";
import { ChatListScreen, PhoneChatHeader, useSlideIn } from "./ChatListScreen";
import { usePhoneScreens, type PhoneConnection, type PhoneScreens } from "./usePhoneScreens";
import { Icon } from "../ui/Icon";

export function phoneConnection(c: ConnectionView): PhoneConnection {
  return {
    convo: c.convo,
    connected: c.status === "connected",
    running: c.state?.is_running ?? false,
    hasSnapshot: c.live && c.state !== null,
    error: c.error,
    list: c.conversations,
    switchConvo: (convo, profile) => c.switchConvo(convo, profile),
    requestConversations: () => c.send({ type: "request_conversations" }),
  };
}

// The local catalog with the profiles of the account's other devices, so
// that a device's chats are filed under it, not under this device.
function catalogOf(state: ConnectionView["state"], deviceProfiles: readonly PickerEntry[]): CatalogEntry[] {
  return listedProfiles(state?.catalog ?? [], deviceProfiles).map((p) => ({ name: p.name, machine: p.machine, color: p.color }));
}

interface PhoneCtx {
  screens: PhoneScreens;
  connection: ConnectionView;
  /** The shell's notice line, once the shell below has mounted. */
  notifyRef: MutableRefObject<(text: string) => void>;
}

const PhoneContext = createContext<PhoneCtx | null>(null);

export function PhoneScreensProvider({ connection, children }: { connection: ConnectionView; children: ReactNode }) {
  const notifyRef = useRef<(text: string) => void>(() => undefined);
  const notify = useCallback((text: string) => notifyRef.current(text), []);
  const screens = usePhoneScreens(phoneConnection(connection), notify);
  return <PhoneContext.Provider value={{ screens, connection, notifyRef }}>{children}</PhoneContext.Provider>;
}

const titleOf = (state: ConnectionView["state"]): string | null => {
  const hasTranscript = (messagesOf(state)?.length ?? 0) > 0;
  return hasTranscript ? (state?.conversation?.name ?? null) : null;
};

function ThemeButton() {
  const shell = useShell();
  if (!shell) return null;
  const label = shell.theme === "dark" ? "Switch to light theme" : "Switch to dark theme";
  return (
    <button type="button" title={label} aria-label={label} onClick={shell.toggleTheme} className="px-1 text-zinc-400">
      <Icon name={shell.theme === "dark" ? "sun" : "moon"} />
    </button>
  );
}

/** The conversation screen's header: the selection chip beside the title, focus and the panels. */
export function PhoneHeaderSlot({ panels, pickers }: { panels: PanelsButton | null; pickers?: ReactNode }) {
  const phone = useContext(PhoneContext);
  const shell = useShell();
  if (!phone) return null;
  const { connection, screens } = phone;
  return (
    <PhoneChatHeader title={titleOf(connection.state)} connected={connection.status === "connected"} running={connection.state?.is_running === true} onBack={screens.showChats} subtitle={pickers}>
      {shell && (
        <button
          type="button"
          aria-label="Focus mode"
          aria-pressed={shell.focus}
          title={shell.focus ? "Focus mode on — showing only your messages and final answers (click to show all steps)" : "Focus mode off — showing every step (click to focus)"}
          onClick={shell.toggleFocus}
          className="px-1 text-zinc-400"
        >
          <Icon name="focus" />
        </button>
      )}
      {panels && (
        <button type="button" aria-label="Open panels" title="Panels" data-testid="panels-button" onClick={panels.toggle} className="px-1 text-zinc-400">
          <Icon name="panels" />
          {panels.badge > 0 && <span className="ml-0.5 text-[10px] text-sky-400">{panels.badge}</span>}
        </button>
      )}
    </PhoneChatHeader>
  );
}

/** The chat list, over the conversation screen while it is shown. */
export function ChatListSlot() {
  const phone = useContext(PhoneContext);
  const shell = useShell();
  const ref = useRef<HTMLDivElement>(null);
  if (phone && shell) phone.notifyRef.current = shell.notify;
  const showing = phone?.screens.screen === "chats";
  const devices = useCloudDevices();
  const { rows: deviceProfiles } = useCloudProfiles();
  useSlideIn(ref, "left", showing ? 1 : 0);
  if (!phone || !showing) return null;
  const { connection, screens } = phone;
  return (
    <div ref={ref} className="fixed inset-0 z-30" role="dialog" aria-modal="true" aria-label="Chats">
      <ChatListScreen
        rows={connection.conversations}
        machineRows={connection.machines}
        catalog={catalogOf(connection.state, deviceProfiles)}
        devices={devices}
        connected={connection.status === "connected"}
        error={connection.conversationsError ?? connection.error}
        loaded={screens.loaded}
        activity={screens.activity}
        settingsEnabled={connection.state?.settings_available !== false}
        onOpenSettings={() => shell?.openSettings()}
        headerExtras={<ThemeButton />}
        onOpen={screens.open}
        onNewChat={screens.newChat}
      />
    </div>
  );
}
