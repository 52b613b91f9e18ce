// The desktop tabs over the page's connection: the provider holds the set;
// the strip and the per-tab composers are placed by the app shell.
import { Fragment, createContext, useContext, useMemo, type ReactNode } from "react";
import { messagesOf, type ConnectionView } from "../connection";
import { tabViews, type Tab, type TabSet } from "./tabSet";
import { TabStrip } from "./TabStrip";
import { useDesktopTabs, type DesktopTabs, type TabsConnection } from "./useDesktopTabs";

/** The snapshot's facts the tabs follow. */
export function tabsConnection(c: ConnectionView): TabsConnection {
  const s = c.state;
  const hasTranscript = (messagesOf(s)?.length ?? 0) > 0;
  return {
    convo: c.convo,
    connected: c.status === "connected",
    running: s?.is_running ?? false,
    profile: s ? s.selection.profile : null,
    title: hasTranscript ? (s?.conversation?.name ?? null) : null,
    list: c.conversations,
    switchConvo: (convo, profile) => c.switchConvo(convo, profile),
    requestConversations: () => c.send({ type: "request_conversations" }),
  };
}

const TabsContext = createContext<{ tabs: DesktopTabs; connection: ConnectionView } | null>(null);

export function DesktopTabsProvider({ initial, connection, children }: { initial: TabSet; connection: ConnectionView; children: ReactNode }) {
  const tabs = useDesktopTabs(initial, tabsConnection(connection));
  return <TabsContext.Provider value={{ tabs, connection }}>{children}</TabsContext.Provider>;
}

export function DesktopTabBar() {
  const ctx = useContext(TabsContext);
  const catalog = ctx?.connection.state?.catalog;
  const colors = useMemo(() => {
    const out = new Map<string, string>();
    for (const p of catalog ?? []) if (p.color !== null) out.set(p.name, p.color);
    return out;
  }, [catalog]);
  if (!ctx) return null;
  const { tabs, connection } = ctx;
  const views = tabViews(tabs.set, tabs.activity, connection.state?.is_running === true, (p) => colors.get(p) ?? null);
  return <TabStrip tabs={views} onActivate={tabs.activate} onClose={tabs.close} onAdd={tabs.add} />;
}

/**
 * One composer per tab, only the active one shown, so each tab keeps its
 * draft and uploads; a closed tab's go with it.
 */
export function TabComposers({ render }: { render: (tab: Tab, active: boolean) => ReactNode }) {
  const ctx = useContext(TabsContext);
  if (!ctx) return null;
  const { set } = ctx.tabs;
  return (
    <>
      {set.tabs.map((t, i) => (
        <Fragment key={t.id}>{render(t, i === set.active)}</Fragment>
      ))}
    </>
  );
}
