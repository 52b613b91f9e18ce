// The mobile shell's two screens around the conversation: the chat list and
// the conversation with its back button, fed by the page's connection.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { ConnectionView } from "../connection";
import type { CatalogEntry } from "./chatList";
import { ChatListScreen, PhoneChatHeader, useSlideIn } from "./ChatListScreen";
import { usePhoneScreens, type PhoneConnection } from "./usePhoneScreens";

export function phoneConnection(c: ConnectionView): PhoneConnection {
  return {
    convo: c.convo,
    connected: c.status === "connected",
    running: c.state?.is_running === true,
    hasSnapshot: c.live && c.state !== null,
    error: c.error,
    list: c.conversations,
    switchConvo: (convo, profile) => c.switchConvo(convo, profile),
    requestConversations: () => c.send({ type: "request_conversations" }),
  };
}

function catalogOf(state: ConnectionView["state"]): CatalogEntry[] {
  const raw = state?.catalog;
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((p): p is Record<string, unknown> => typeof p === "object" && p !== null && typeof (p as { name?: unknown }).name === "string")
    .map((p) => ({
      name: p.name as string,
      machine: typeof p.machine === "string" ? p.machine : null,
      color: typeof p.color === "string" ? p.color : null,
    }));
}

const NOTICE_MS = 4000;

export interface PhoneShellProps {
  connection: ConnectionView;
  settingsEnabled: boolean;
  onOpenSettings(): void;
  headerExtras?: ReactNode;
  /** The conversation screen's content below its header. */
  children: ReactNode;
}

export function PhoneShell({ connection, settingsEnabled, onOpenSettings, headerExtras, children }: PhoneShellProps) {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const notify = useCallback((text: string) => {
    setNotice(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);

  const screens = usePhoneScreens(phoneConnection(connection), notify);
  const chatsRef = useRef<HTMLDivElement>(null);
  const convoRef = useRef<HTMLDivElement>(null);
  useSlideIn(chatsRef, "left", screens.screen === "chats" ? 1 : 0);
  useSlideIn(convoRef, "right", screens.screen === "conversation" ? 1 : 0);
  const conversation = connection.state?.conversation as { name?: unknown } | undefined;
  const hasTranscript = Array.isArray(connection.state?.chat) && connection.state.chat.length > 0;
  const title = hasTranscript && typeof conversation?.name === "string" ? conversation.name : null;
  const showingChats = screens.screen === "chats";

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={convoRef} className="flex min-h-0 flex-1 flex-col" inert={showingChats}>
        <PhoneChatHeader title={title} connected={connection.status === "connected"} running={connection.state?.is_running === true} onBack={screens.showChats}>
          {headerExtras}
        </PhoneChatHeader>
        {children}
      </div>
      {showingChats && (
        <div ref={chatsRef} className="absolute inset-0 z-10">
          <ChatListScreen
            rows={connection.conversations}
            machineRows={connection.machines}
            catalog={catalogOf(connection.state)}
            devices={[]}
            connected={connection.status === "connected"}
            error={connection.conversationsError ?? connection.error}
            loaded={screens.loaded}
            activity={screens.activity}
            settingsEnabled={settingsEnabled}
            onOpenSettings={onOpenSettings}
            headerExtras={headerExtras}
            onOpen={screens.open}
            onNewChat={screens.newChat}
          />
        </div>
      )}
      {notice && (
        <p role="status" className="absolute right-3 bottom-20 left-3 z-20 rounded bg-zinc-800 px-3 py-2 text-sm">
          {notice}
        </p>
      )}
    </div>
  );
}
