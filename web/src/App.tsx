import { useConnection, useSubmit, type ConnectionView } from "./connection";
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

// The phone's directory panel: the folder browser with the shell's notices.
function DirectoryPanel({ link, close }: { link: ConnectionView; close: () => void }) {
  const shell = useShell();
  const { switchCwd } = useSubmit(link, { onError: shell?.notify ?? (() => undefined) });
  return <DirectoryPicker link={link} switchCwd={switchCwd} onClose={close} />;
}

export function App() {
  const connection = useConnection();
  const chat = useComposerHandle();
  return (
    <AppShell
      connection={connection}
      slots={{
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
        pickers: <PickerBar link={connection} />,
        composer: ({ layout, watchedRole, clearWatch }) => (
          <ConnectedComposer link={connection} layout={layout} watchedRole={watchedRole} onClearWatch={clearWatch} apiRef={chat.composer} />
        ),
        mainArea: (children) => (
          <FileDropZone className="flex min-h-0 flex-1 flex-col" onFiles={chat.addFiles}>
            {children}
          </FileDropZone>
        ),
        directory: (close) => <DirectoryPanel link={connection} close={close} />,
        settings: ({ close, cloudFocus, shell, edition }) => (
          <ToastProvider>
            <Settings convo={connection.convo} onClose={close} cloudFocus={cloudFocus} shell={shell} edition={edition} />
          </ToastProvider>
        ),
      }}
    />
  );
}
