import { useConnection } from "./connection";
import { ConnectedComposer } from "./composer/ConnectedComposer";
import { FileDropZone } from "./composer/FileDropZone";
import { useChatControls } from "./composer/useChatControls";
import { DirectoryPicker } from "./pickers/DirectoryPicker";
import { PickerBar } from "./pickers/PickerBar";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { AppShell } from "./shell/AppShell";
import { shellKind } from "./shell/environment";
import { addressPrefix, jumpToLatest, Transcript } from "./transcript";
import { ChatListSlot, PhoneHeaderSlot, PhoneScreensProvider } from "./phone/PhoneShell";
import { DesktopTabBar, DesktopTabsProvider, TabComposers } from "./tabs/DesktopTabBar";
import { openInTab } from "./tabs/useDesktopTabs";
import type { TabSet } from "./tabs/tabSet";

export function App({ initialTabs }: { initialTabs?: TabSet }) {
  const connection = useConnection();
  const chat = useChatControls(connection);
  const shell = shellKind();
  const desktopShell = shell === "desktop";
  const mobile = shell === "mobile";
  const tabbed = desktopShell && initialTabs !== undefined;
  // After every send the transcript shows the newest row again.
  const submit = (text: string, attachments: string[]) => {
    chat.submit(text, attachments);
    jumpToLatest();
  };
  // In the desktop window a conversation chosen in the picker opens in a tab.
  const openRow = (row: { id: string; profile?: string | null }) =>
    openInTab(row.id, row.profile ?? null) || connection.switchConvo(row.id, row.profile ?? null);
  const pickers = (
    <PickerBar
      link={connection}
      switchCwd={chat.switchCwd}
      layout={chat.layout}
      notify={chat.notify}
      desktopShell={desktopShell}
      onOpen={tabbed ? openRow : undefined}
    />
  );
  const appShell = (
    <AppShell
      connection={connection}
      notice={chat.notice}
      slots={{
        tabStrip: tabbed ? <DesktopTabBar /> : undefined,
        chatHeader: mobile ? (panels) => <PhoneHeaderSlot panels={panels} pickers={pickers} /> : undefined,
        overlay: mobile ? <ChatListSlot /> : undefined,
        pickers,
        transcript: ({ rows, resetKey, layout, drawerOpen, welcome, scopeLabel }) => (
          <Transcript
            key={resetKey}
            messages={rows}
            prefix={addressPrefix(connection.profile, connection.state?.catalog)}
            layout={layout}
            drawerOpen={drawerOpen}
            welcome={welcome}
            scope={scopeLabel}
          />
        ),
        composer: ({ layout, watchedRole, clearWatch }) => {
          const composer = (link: typeof connection, active: boolean) => (
            <ConnectedComposer
              link={link}
              submit={submit}
              layout={layout}
              watchedRole={watchedRole}
              onClearWatch={clearWatch}
              apiRef={active ? chat.composer : undefined}
              hidden={!active}
            />
          );
          // Each desktop tab keeps its own composer; a background one sends its uploads to its own conversation.
          if (!tabbed) return composer(connection, true);
          return <TabComposers render={(tab, active) => composer(active ? connection : { ...connection, convo: tab.convo, profile: tab.profile }, active)} />;
        },
        mainArea: (children) => (
          <FileDropZone className="flex min-h-0 flex-1 flex-col" onFiles={chat.addFiles}>
            {children}
          </FileDropZone>
        ),
        directory: (close) => <DirectoryPicker link={connection} switchCwd={chat.switchCwd} onClose={close} />,
        settings: ({ close, cloudFocus, shell, edition }) => (
          <ToastProvider>
            <Settings convo={connection.convo} onClose={close} cloudFocus={cloudFocus} shell={shell} edition={edition} />
          </ToastProvider>
        ),
      }}
    />
  );
  if (mobile) return <PhoneScreensProvider connection={connection}>{appShell}</PhoneScreensProvider>;
  if (tabbed) {
    return (
      <DesktopTabsProvider initial={initialTabs} connection={connection}>
        {appShell}
      </DesktopTabsProvider>
    );
  }
  return appShell;
}
