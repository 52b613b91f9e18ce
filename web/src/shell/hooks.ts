// The shell's client-wide switches as React hooks: theme, focus mode,
// layout, the running icon and title, and turn-end notifications.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeDesktop, type ShellKind } from "./environment";
import {
  FOCUS_KEY,
  IDLE_ICON,
  initialFocus,
  initialTheme,
  layoutFor,
  NOTIFY_KEY,
  NOTIFY_SOUND_KEY,
  notifyPermission,
  PHONE_MEDIA,
  readStored,
  RUNNING_ICON,
  runningTitle,
  store,
  THEME_KEY,
  type Layout,
  type NotifyPermission,
  type Theme,
} from "./preferences";

const matches = (query: string): boolean => {
  try {
    return window.matchMedia(query).matches;
  } catch {
    return false;
  }
};

export function useTheme(shell: ShellKind): { theme: Theme; toggleTheme: () => void } {
  const [theme, setTheme] = useState<Theme>(() =>
    initialTheme(readStored(THEME_KEY), matches("(prefers-color-scheme: light)")),
  );
  useEffect(() => {
    document.documentElement.classList.toggle("light", theme === "light");
    store(THEME_KEY, theme);
    if (shell === "desktop") invokeDesktop("theme_set", { theme }).catch(() => undefined);
  }, [theme, shell]);
  const toggleTheme = useCallback(() => setTheme((t) => (t === "dark" ? "light" : "dark")), []);
  return { theme, toggleTheme };
}

export function useFocusMode(): { focus: boolean; toggleFocus: () => void } {
  const [focus, setFocus] = useState(() => initialFocus(readStored(FOCUS_KEY)));
  const toggleFocus = useCallback(() => {
    setFocus((f) => {
      store(FOCUS_KEY, f ? "off" : "on");
      return !f;
    });
  }, []);
  return { focus, toggleFocus };
}

export function useLayout(shell: ShellKind): Layout {
  const [phoneMedia, setPhoneMedia] = useState(() => matches(PHONE_MEDIA));
  useEffect(() => {
    let list: MediaQueryList;
    try {
      list = window.matchMedia(PHONE_MEDIA);
    } catch {
      return;
    }
    const changed = () => setPhoneMedia(list.matches);
    list.addEventListener("change", changed);
    return () => list.removeEventListener("change", changed);
  }, []);
  const layout = layoutFor(shell, phoneMedia);
  useEffect(() => {
    document.documentElement.setAttribute("data-layout", layout);
    return () => document.documentElement.removeAttribute("data-layout");
  }, [layout]);
  return layout;
}

function iconLink(): HTMLLinkElement {
  let link = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
  if (!link) {
    link = document.createElement("link");
    link.rel = "icon";
    document.head.appendChild(link);
  }
  return link;
}

/** The "thinking" icon and the "⟳ " title prefix while a turn runs. */
export function useRunningIndicator(running: boolean): void {
  useEffect(() => {
    const preload = new Image();
    preload.src = RUNNING_ICON;
  }, []);
  useEffect(() => {
    if (!running) return;
    const base = document.title;
    document.title = runningTitle(base, true);
    iconLink().href = RUNNING_ICON;
    return () => {
      document.title = base;
      iconLink().href = IDLE_ICON;
    };
  }, [running]);
}

// ---- notifications ------------------------------------------------------------

let audio: AudioContext | null = null;

/** A short 880 Hz beep; silent when audio is unavailable. */
export function beep(): void {
  try {
    audio ??= new AudioContext();
    const ctx = audio;
    void ctx.resume().catch(() => undefined);
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    const now = ctx.currentTime;
    gain.gain.setValueAtTime(0.15, now);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.2);
    osc.connect(gain).connect(ctx.destination);
    osc.start(now);
    osc.stop(now + 0.2);
  } catch {
    // no audio here
  }
}

const NOTIFY_TAG = "corvane-task";

async function showNotification(title: string, body: string): Promise<void> {
  try {
    const registration = await navigator.serviceWorker?.getRegistration();
    if (registration?.active) {
      await registration.showNotification(title, { body, tag: NOTIFY_TAG, icon: IDLE_ICON });
      return;
    }
    new Notification(title, { body, tag: NOTIFY_TAG, icon: IDLE_ICON });
  } catch {
    // a failed notification is not worth more than its absence
  }
}

function currentPermission(shell: ShellKind): NotifyPermission {
  const has = typeof Notification !== "undefined";
  return notifyPermission({
    shell,
    hasNotifications: has,
    secure: window.isSecureContext,
    browserPermission: has ? Notification.permission : undefined,
  });
}

export interface Notifications {
  permission: NotifyPermission;
  enabled: boolean;
  sound: boolean;
  toggleEnabled: () => void;
  toggleSound: () => void;
}

export function useNotifications(shell: ShellKind, running: boolean): Notifications {
  const [permission, setPermission] = useState<NotifyPermission>(() => currentPermission(shell));
  const [enabled, setEnabled] = useState(() => readStored(NOTIFY_KEY) === "on" && currentPermission(shell) === "granted");
  const [sound, setSound] = useState(() => readStored(NOTIFY_SOUND_KEY) === "on");

  const setAndStoreEnabled = (on: boolean) => {
    setEnabled(on);
    store(NOTIFY_KEY, on ? "on" : "off");
  };

  const toggleEnabled = useCallback(() => {
    if (enabled) return setAndStoreEnabled(false);
    const now = currentPermission(shell);
    setPermission(now);
    const announce = () => {
      setAndStoreEnabled(true);
      void showNotification("Corvane notifications on", "You'll be pinged when a task finishes.");
    };
    if (now === "granted") return announce();
    if (now !== "default") return;
    Notification.requestPermission().then(
      (answer) => {
        setPermission(currentPermission(shell));
        if (answer === "granted") announce();
      },
      () => undefined,
    );
  }, [enabled, shell]);

  const toggleSound = useCallback(() => {
    const next = !sound;
    setSound(next);
    store(NOTIFY_SOUND_KEY, next ? "on" : "off");
    if (next) beep();
  }, [sound]);

  const wasRunning = useRef(running);
  const latest = useRef({ enabled, sound, permission });
  latest.current = { enabled, sound, permission };
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    if (!ended || (!document.hidden && document.hasFocus())) return;
    const { enabled: on, sound: ring, permission: p } = latest.current;
    if (on && p === "granted") void showNotification("Corvane", "Task complete — ready for your next message.");
    if (ring) beep();
  }, [running]);

  return { permission, enabled, sound, toggleEnabled, toggleSound };
}
