import { useConnection } from "./connection";
import { ConnectedComposer } from "./composer/ConnectedComposer";
import { FileDropZone } from "./composer/FileDropZone";
import { useComposerHandle } from "./composer/useComposerHandle";
import { PickerBar } from "./pickers/PickerBar";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { AppShell } from "./shell/AppShell";
import { addressPrefix, Transcript } from "./transcript";

export function App() {
  const connection = useConnection();
  const chat = useComposerHandle();
  return (
    <FileDropZone className="contents" onFiles={chat.addFiles}>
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
          settings: ({ close, cloudFocus, shell, edition }) => (
            <ToastProvider>
              <Settings convo={connection.convo} onClose={close} cloudFocus={cloudFocus} shell={shell} edition={edition} />
            </ToastProvider>
          ),
        }}
      />
    </FileDropZone>
  );
}
