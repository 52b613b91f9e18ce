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

// The access token comes once in the address (the printed link, the page
// the server opened); the cookie that answer set carries it from here on,
// so it leaves the address bar, and with it history and bookmarks.
{
  const url = new URL(location.href);
  if (url.searchParams.has("token")) {
    url.searchParams.delete("token");
    history.replaceState(history.state, "", url);
  }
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
