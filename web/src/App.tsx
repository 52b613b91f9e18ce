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

export function App() {
  const connection = useConnection();
  const chat = useChatControls(connection);
  const desktopShell = shellKind() === "desktop";
  // After every send the transcript shows the newest row again.
  const submit = (text: string, attachments: string[]) => {
    chat.submit(text, attachments);
    jumpToLatest();
  };
  return (
    <AppShell
      connection={connection}
      notice={chat.notice}
      slots={{
        pickers: <PickerBar link={connection} switchCwd={chat.switchCwd} layout={chat.layout} notify={chat.notify} desktopShell={desktopShell} />,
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
        composer: ({ layout, watchedRole, clearWatch }) => (
          <ConnectedComposer
            link={connection}
            submit={submit}
            layout={layout}
            watchedRole={watchedRole}
            onClearWatch={clearWatch}
            apiRef={chat.composer}
          />
        ),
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
}
