import { useConnection } from "./connection";
import { Settings } from "./settings/Settings";
import { ToastProvider } from "./settings/toast";
import { AppShell } from "./shell/AppShell";

export function App() {
  const connection = useConnection();
  return (
    <AppShell
      connection={connection}
      slots={{
        settings: ({ close, cloudFocus, shell, edition }) => (
          <ToastProvider>
            <Settings convo={connection.convo} onClose={close} cloudFocus={cloudFocus} shell={shell} edition={edition} />
          </ToastProvider>
        ),
      }}
    />
  );
}
