import { useConnection } from "./connection";
import { ConnectedComposer } from "./composer/ConnectedComposer";
import { FileDropZone } from "./composer/FileDropZone";
import { useChatControls } from "./composer/useChatControls";
import { PickerBar } from "./pickers/PickerBar";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { AppShell } from "./shell/AppShell";
import { addressPrefix, Transcript } from "./transcript";
import { ChatListSlot, PhoneHeaderSlot, PhoneScreensProvider } from "./phone/PhoneShell";
import { shellKind } from "./shell";
import { DesktopTabBar, DesktopTabsProvider, TabComposers } from "./tabs/DesktopTabBar";
import { openInTab } from "./tabs/useDesktopTabs";
import type { TabSet } from "./tabs/tabSet";

export function App({ initialTabs }: { initialTabs?: TabSet }) {
  const connection = useConnection();
  const chat = useChatControls(connection);
  const shell = shellKind();
  const mobile = shell === "mobile";
  const tabbed = shell === "desktop" && initialTabs !== undefined;
  const appShell = (
    <AppShell
      connection={connection}
      slots={{
        tabStrip: tabbed ? <DesktopTabBar /> : undefined,
        chatHeader: mobile ? <PhoneHeaderSlot /> : undefined,
        overlay: mobile ? <ChatListSlot /> : undefined,
        transcript: ({ rows, resetKey, layout, welcome }) => (
          <Transcript
            key={resetKey}
            messages={rows}
            prefix={addressPrefix(connection.profile, connection.state?.catalog)}
            layout={layout}
            welcome={welcome}
          />
        ),
        pickers: (
          <>
            <PickerBar
              link={connection}
              switchCwd={chat.switchCwd}
              layout={chat.layout}
              notify={chat.notify}
              desktopShell={shell === "desktop"}
              onOpen={shell === "desktop" ? (row) => openInTab(row.id, row.profile ?? null) || connection.switchConvo(row.id, row.profile ?? null) : undefined}
            />
            {chat.notice && (
              <span role="status" className="text-xs text-zinc-400">
                {chat.notice}
              </span>
            )}
          </>
        ),
        composer: ({ layout }) =>
          tabbed ? (
            <TabComposers
              render={(tab, active) => (
                <ConnectedComposer
                  link={active ? connection : { ...connection, convo: tab.convo, profile: tab.profile }}
                  submit={chat.submit}
                  layout={layout}
                  apiRef={active ? chat.composer : undefined}
                  hidden={!active}
                />
              )}
            />
          ) : (
            <ConnectedComposer link={connection} submit={chat.submit} layout={layout} apiRef={chat.composer} />
          ),
        settings: ({ close, cloudFocus, shell, edition }) => (
          <ToastProvider>
            <Settings convo={connection.convo} onClose={close} cloudFocus={cloudFocus} shell={shell} edition={edition} />
          </ToastProvider>
        ),
      }}
    />
  );
  return (
    <FileDropZone className="contents" onFiles={chat.addFiles}>
      {mobile ? (
        <PhoneScreensProvider connection={connection}>{appShell}</PhoneScreensProvider>
      ) : tabbed ? (
        <DesktopTabsProvider initial={initialTabs} connection={connection}>
          {appShell}
        </DesktopTabsProvider>
      ) : (
        appShell
      )}
    </FileDropZone>
  );
}
