import { useConnection } from "./connection";
import { AppShell } from "./shell/AppShell";

export function App() {
  const connection = useConnection();
  return <AppShell connection={connection} />;
}
