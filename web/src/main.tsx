import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { restoreLastChat } from "./phone/usePhoneScreens";
import { shellKind } from "./shell";
import { loadInitialTabs } from "./tabs/useDesktopTabs";
import { BootGate } from "./wizard/BootGate";
import "./index.css";

// The device list used to live in local storage; it is kept in the offline
// cache now.
try {
  localStorage.removeItem("corvane.cloudRoster");
} catch {
  // storage unavailable
}

// Mobile browsers show notifications only through a service worker, which
// they allow only in a secure context.
if (window.isSecureContext && "serviceWorker" in navigator) {
  navigator.serviceWorker.register("/sw.js").catch(() => undefined);
}

// Before the first render, so the connection attaches to what they name.
const shell = shellKind();
const initialTabs = shell === "desktop" ? loadInitialTabs() : undefined;
if (shell === "mobile") restoreLastChat();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BootGate>
      <App initialTabs={initialTabs} />
    </BootGate>
  </StrictMode>,
);
