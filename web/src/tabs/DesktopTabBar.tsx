// The tab strip fed by the page's connection.
import { useMemo } from "react";
import { messagesOf, type ConnectionView } from "../connection";
import { tabViews, type TabSet } from "./tabSet";
import { TabStrip } from "./TabStrip";
import { useDesktopTabs, type TabsConnection } from "./useDesktopTabs";

interface CatalogColor {
  name?: unknown;
  color?: unknown;
}

/** The snapshot's facts the tabs follow. */
export function tabsConnection(c: ConnectionView): TabsConnection {
  const s = c.state;
  const selection = s?.selection as { profile?: unknown } | undefined;
  const conversation = s?.conversation as { name?: unknown } | undefined;
  const hasTranscript = (messagesOf(s)?.length ?? 0) > 0;
  return {
    convo: c.convo,
    connected: c.status === "connected",
    running: s?.is_running === true,
    profile: typeof selection?.profile === "string" ? selection.profile : null,
    title: hasTranscript && typeof conversation?.name === "string" ? conversation.name : null,
    list: c.conversations,
    switchConvo: (convo, profile) => c.switchConvo(convo, profile),
    requestConversations: () => c.send({ type: "request_conversations" }),
  };
}

export function DesktopTabBar({ initial, connection }: { initial: TabSet; connection: ConnectionView }) {
  const tabs = useDesktopTabs(initial, tabsConnection(connection));
  const catalog = connection.state?.catalog;
  const colors = useMemo(() => {
    const out = new Map<string, string>();
    if (Array.isArray(catalog)) for (const p of catalog as CatalogColor[]) if (typeof p.name === "string" && typeof p.color === "string") out.set(p.name, p.color);
    return out;
  }, [catalog]);
  const views = tabViews(tabs.set, tabs.activity, connection.state?.is_running === true, (p) => colors.get(p) ?? null);
  return <TabStrip tabs={views} onActivate={tabs.activate} onClose={tabs.close} onAdd={tabs.add} />;
}
