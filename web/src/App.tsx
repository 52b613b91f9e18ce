import { useConnection, useSubmit, type ConnectionView } from "./connection";
import { useCloud } from "./cloud/hooks";
import { CloudOverlays, CloudTrustBanner } from "./cloud/Overlays";
import { ConnectedComposer } from "./composer/ConnectedComposer";
import { FileDropZone } from "./composer/FileDropZone";
import { useComposerHandle } from "./composer/useComposerHandle";
import { DirectoryPicker } from "./pickers/DirectoryPicker";
import { PickerBar } from "./pickers/PickerBar";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { AppShell } from "./shell/AppShell";
import { useShell } from "./shell/context";
import { addressPrefix, Transcript } from "./transcript";
import { ChatListSlot, PhoneHeaderSlot, PhoneScreensProvider } from "./phone/PhoneShell";
import { shellKind } from "./shell/environment";
import { DesktopTabBar, DesktopTabsProvider, TabComposers } from "./tabs/DesktopTabBar";
import { openInTab } from "./tabs/useDesktopTabs";
import type { TabSet } from "./tabs/tabSet";

// The phone's directory panel: the folder browser with the shell's notices.
function DirectoryPanel({ link, close }: { link: ConnectionView; close: () => void }) {
  const shell = useShell();
  const { switchCwd } = useSubmit(link, { onError: shell?.notify ?? (() => undefined) });
  return <DirectoryPicker link={link} switchCwd={switchCwd} onClose={close} />;
}

// The settings view with the Cloud section while this machine offers cloud.
function CloudAwareSettings(props: Omit<Parameters<typeof Settings>[0], "cloudAvailable">) {
  const { available } = useCloud();
  return <Settings {...props} cloudAvailable={available} />;
}

// The profile the current conversation runs with, or null before a snapshot names one.
function conversationProfile(connection: ConnectionView): string | null {
  return connection.state?.selection.profile || null;
}

export function App({ initialTabs }: { initialTabs?: TabSet }) {
  const connection = useConnection();
  const chat = useComposerHandle();
  const shell = shellKind();
  const mobile = shell === "mobile";
  const tabbed = shell === "desktop" && initialTabs !== undefined;
  // In the desktop window a conversation chosen in the picker opens in a tab.
  const openRow = (row: { id: string; profile?: string | null }) =>
    openInTab(row.id, row.profile ?? null) || connection.switchConvo(row.id, row.profile ?? null);
  const pickers = <PickerBar link={connection} onOpen={tabbed ? openRow : undefined} />;
  const appShell = (
    <AppShell
      connection={connection}
      slots={{
        tabStrip: tabbed ? <DesktopTabBar /> : undefined,
        banner: <CloudTrustBanner />,
        chatHeader: mobile ? (panels) => <PhoneHeaderSlot panels={panels} pickers={pickers} /> : undefined,
        overlay: mobile ? <ChatListSlot /> : undefined,
        transcript: ({ rows, resetKey, layout, welcome, drawerOpen, scopeLabel }) => (
          <Transcript
            key={resetKey}
            messages={rows}
            prefix={addressPrefix(connection.profile, connection.state?.catalog)}
            layout={layout}
            welcome={welcome}
            drawerOpen={drawerOpen}
            scope={scopeLabel}
          />
        ),
        pickers,
        composer: ({ layout, watchedRole, clearWatch }) => {
          const composer = (link: typeof connection, active: boolean) => (
            <ConnectedComposer
              link={link}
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
        directory: (close) => <DirectoryPanel link={connection} close={close} />,
        settings: ({ close, closeGuard, cloudFocus, shell, edition }) => (
          <ToastProvider>
            <CloudAwareSettings
              convo={connection.convo}
              onClose={close}
              closeGuard={closeGuard}
              activeProfile={conversationProfile(connection)}
              cloudFocus={cloudFocus}
              shell={shell}
              edition={edition}
            />
          </ToastProvider>
        ),
      }}
    />
  );
  const withCloud = (
    <>
      {appShell}
      <CloudOverlays />
    </>
  );
  if (mobile) return <PhoneScreensProvider connection={connection}>{withCloud}</PhoneScreensProvider>;
  if (tabbed) {
    return (
      <DesktopTabsProvider initial={initialTabs} connection={connection}>
        {withCloud}
      </DesktopTabsProvider>
    );
  }
  return withCloud;
}
