// The page's one socket to the agent program: it attaches to the followed
// conversation, keeps the newest snapshot, splices incremental ones onto the
// rows it holds, moves its anchor forward, reconnects with back-off and
// replaces a connection that went silent. Everything it touches outside
// itself comes in through ConnectionDeps, so tests drive it with fakes.
import { originOfProfile, type ConversationCache } from "../cache/conversationCache";
import { cachedStartList, receiveConversationsList } from "../cache/conversationList";
import { parseOutbound, type AppStateJson, type InboundMessage, type OutboundMessage } from "../wire";
import {
  anchorDue,
  conversationIdOf,
  cursorOf,
  FIRST_RECONNECT_MS,
  idleCopy,
  LIVENESS_CHECK_MS,
  LIVENESS_LIMIT_MS,
  messagesOf,
  nextReconnectDelay,
  OFFLINE_COPY_WAIT_MS,
  RecallMemory,
  splice,
} from "./sync";
import { readSnapshot } from "./snapshot";
import type { ConnectionView, SlashCommand } from "./types";

/** The part of a WebSocket the connection uses. */
export interface SocketLike {
  send(text: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface PageAddress {
  convo: string | null;
  profile: string | null;
}

export interface ConnectionDeps {
  openSocket(): SocketLike;
  cache?: ConversationCache;
  readAddress(): PageAddress;
  /** Rewrites the page address without a history entry. */
  writeAddress(address: PageAddress): void;
  fetchCommands(): Promise<SlashCommand[]>;
  isVisible(): boolean;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

type Patch = Partial<Omit<ConnectionView, "send" | "switchConvo" | "reconnect">>;
type StateMessage = Extract<OutboundMessage, { type: "state" }>;

const isIdle = (s: AppStateJson) => !s.is_running && !s.command_running;

interface PendingSave {
  profile: string;
  convo: string;
  origin: string;
  state: AppStateJson;
}

export class Connection {
  private view: ConnectionView;
  private readonly listeners = new Set<() => void>();
  private readonly recall = new RecallMemory();
  private readonly machineOfProfile = new Map<string, string>();
  private cloudDevices: readonly { id: string; slug: string }[] = [];

  private convo: string | null = null;
  private profile: string | null = null;
  private pendingAgent: string | undefined;
  private pendingMessage: InboundMessage | undefined;
  private anchor = 0;
  /** This socket has asked for incremental states (with `since` or `sync_anchor`). */
  private anchorAsked = false;
  private deltaMode = false;
  private forceFull = false;
  private liveForCurrent = false;
  private lastHeard: number | null = null;
  private delay = FIRST_RECONNECT_MS;
  private switches = 0;
  private liveListSeen = false;
  private cacheOpen = false;
  private offlineCopy: Promise<void> = Promise.resolve();
  private saving = false;
  private nextSave: PendingSave | null = null;

  private socket: SocketLike | null = null;
  private socketOpen = false;
  private reconnectTimer: unknown;
  private attachTimer: unknown;
  private livenessTimer: unknown;
  private running = false;

  constructor(private readonly deps: ConnectionDeps) {
    this.view = {
      status: "connecting",
      connected: false,
      protocol: null,
      convo: null,
      profile: null,
      state: null,
      live: false,
      models: [],
      activeAlias: "",
      conversations: [],
      conversationsError: null,
      machines: [],
      commands: [],
      dirListing: null,
      recentDirs: [],
      noLocal: false,
      error: null,
      send: (msg) => this.send(msg),
      switchConvo: (convo, profile, agent, message) => this.switchConvo(convo, profile, agent, message),
      reconnect: () => this.reconnectNow(),
    };
    const address = deps.readAddress();
    this.convo = address.convo;
    this.profile = address.profile;
    this.view = { ...this.view, convo: this.convo, profile: this.profile };
  }

  getView = (): ConnectionView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Patch): void {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l();
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    const cache = this.deps.cache;
    if (cache) {
      void cache.isOpen().then(async (open) => {
        this.cacheOpen = open;
        if (!open) return;
        const rows = await cachedStartList(cache);
        if (rows.length > 0 && !this.liveListSeen && this.running) this.update({ conversations: rows });
      });
      this.offlineCopy = this.loadOfflineCopy(this.switches);
    }
    this.deps
      .fetchCommands()
      .then((commands) => this.running && this.update({ commands }))
      .catch(() => undefined);
    this.livenessTimer = this.deps.setInterval(() => this.checkLiveness(), LIVENESS_CHECK_MS);
    this.connect();
  }

  /** Leaving the page: no timers, no socket, no reconnection. */
  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.deps.clearInterval(this.livenessTimer);
    this.dropSocket();
    this.update({ connected: false, status: "closed" });
  }

  send(msg: InboundMessage): void {
    if (this.socket && this.socketOpen) this.socket.send(JSON.stringify(msg));
  }

  switchConvo(convo: string | null, profile?: string | null, agent?: string, message?: InboundMessage): void {
    const profileChanges = profile !== undefined && profile !== this.profile;
    if (convo === this.convo && !profileChanges && agent === undefined) return;
    if (profile !== undefined) this.profile = profile;
    if (agent !== undefined) this.pendingAgent = agent;
    if (message !== undefined) this.pendingMessage = message;
    this.switchLocally(convo);
    if (this.running) this.reconnectNow();
  }

  /** The devices of the active cloud account, so their copies are filed under "cloud://{id}". */
  setCloudDevices(devices: readonly { id: string; slug: string }[]): void {
    this.cloudDevices = devices;
  }

  // ---- liveness ----

  private stale(): boolean {
    return this.lastHeard !== null && this.deps.now() - this.lastHeard > LIVENESS_LIMIT_MS;
  }

  private checkLiveness(): void {
    if (this.deps.isVisible() && this.socketOpen && this.stale()) this.reconnectNow();
  }

  /** The page came back (visible, restored, online, resumed by its shell). */
  resume(): void {
    if (!this.running) return;
    if (!this.socketOpen || this.stale()) this.reconnectNow();
  }

  /** The browser went offline: give the socket up now and keep retrying. */
  offline(): void {
    if (!this.running || !this.socket) return;
    this.dropSocket();
    this.update({ connected: false, status: "closed", state: this.unknownTurn() });
    this.scheduleReconnect();
  }

  /** A history step must not change the conversation: the address follows it again. */
  historyStep(): void {
    this.deps.writeAddress({ convo: this.convo, profile: this.profile });
  }

  // ---- the socket ----

  /**
   * The shown state once the connection is gone: whether a turn still runs
   * is not known until the server says so again, so nothing looks busy
   * (no "working…", no Stop) in the meantime.
   */
  private unknownTurn(): AppStateJson | null {
    const shown = this.view.state;
    return shown ? idleCopy(shown) : null;
  }

  private dropSocket(): void {
    this.deps.clearTimeout(this.reconnectTimer);
    this.deps.clearTimeout(this.attachTimer);
    const s = this.socket;
    this.socket = null;
    this.socketOpen = false;
    if (!s) return;
    s.onopen = s.onmessage = s.onclose = s.onerror = null;
    try {
      s.close();
    } catch {
      // already closed
    }
  }

  reconnectNow(): void {
    if (!this.running) return;
    this.delay = FIRST_RECONNECT_MS;
    this.dropSocket();
    this.update({ connected: false, state: this.unknownTurn() });
    this.connect();
  }

  private scheduleReconnect(): void {
    this.deps.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = this.deps.setTimeout(() => this.connect(), this.delay);
    this.delay = nextReconnectDelay(this.delay);
  }

  private connect(): void {
    this.lastHeard = null;
    let s: SocketLike;
    try {
      s = this.deps.openSocket();
    } catch {
      this.update({ connected: false, status: "closed" });
      this.scheduleReconnect();
      return;
    }
    this.socket = s;
    this.update({ status: "connecting" });
    s.onopen = () => {
      if (this.socket !== s) return;
      this.socketOpen = true;
      this.deltaMode = false;
      this.update({ connected: true, error: null });
      let sent = false;
      const attach = () => {
        if (sent) return;
        sent = true;
        this.deps.clearTimeout(this.attachTimer);
        if (this.socket === s && this.socketOpen) this.sendAttach(s);
      };
      this.attachTimer = this.deps.setTimeout(attach, OFFLINE_COPY_WAIT_MS);
      this.offlineCopy.then(attach, attach);
    };
    s.onmessage = (ev) => {
      if (this.socket === s && typeof ev.data === "string") this.handleFrame(s, ev.data);
    };
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      this.socketOpen = false;
      this.deps.clearTimeout(this.attachTimer);
      this.update({ connected: false, status: "closed", state: this.unknownTurn() });
      this.scheduleReconnect();
    };
    s.onerror = () => {
      if (this.socket !== s) return;
      try {
        s.close();
      } catch {
        // the close handler reconnects either way
      }
    };
  }

  private sendAttach(s: SocketLike): void {
    const msg: Extract<InboundMessage, { type: "attach" }> = { type: "attach", convo: this.convo };
    if (this.profile !== null) msg.profile = this.profile;
    if (this.pendingAgent !== undefined) {
      msg.agent = this.pendingAgent;
      this.pendingAgent = undefined;
    }
    this.anchor = 0;
    this.anchorAsked = false;
    if (this.forceFull) {
      this.forceFull = false;
    } else {
      const shown = this.view.state;
      const cursor = shown && conversationIdOf(shown) === this.convo ? cursorOf(shown) : null;
      if (cursor) {
        msg.since = cursor;
        this.anchor = cursor.n;
        this.anchorAsked = true;
      }
    }
    s.send(JSON.stringify(msg));
  }

  private handleFrame(s: SocketLike, text: string): void {
    const msg = parseOutbound(text);
    if (!msg) return;
    if (msg.type === "heartbeat" || this.lastHeard !== null) this.lastHeard = this.deps.now();
    switch (msg.type) {
      case "ready":
        this.update({ protocol: typeof msg.v === "number" ? msg.v : null });
        break;
      case "heartbeat":
        break;
      case "attached": {
        const convo = typeof msg.convo === "string" ? msg.convo : null;
        if (convo === this.convo) this.deps.writeAddress({ convo, profile: this.profile });
        else this.switchLocally(convo);
        // Only an attach that took counts as a working connection: a socket
        // that opens and then fails (a remote machine out of reach) keeps
        // the back-off growing.
        this.delay = FIRST_RECONNECT_MS;
        this.update({ status: "connected" });
        if (this.pendingMessage !== undefined) {
          s.send(JSON.stringify(this.pendingMessage));
          this.pendingMessage = undefined;
        }
        break;
      }
      case "models_available":
        this.update({
          models: Array.isArray(msg.models) ? msg.models : [],
          activeAlias: typeof msg.active === "string" ? msg.active : "",
        });
        break;
      case "state":
        this.applySnapshot(s, msg);
        break;
      case "conversations_list":
        this.receiveList(msg);
        break;
      case "dir_listing":
        this.update({
          dirListing: {
            path: msg.path,
            parent: msg.parent ?? null,
            entries: Array.isArray(msg.entries) ? msg.entries : [],
            error: msg.error ?? null,
          },
        });
        break;
      case "recent_dirs":
        this.update({ recentDirs: Array.isArray(msg.dirs) ? msg.dirs : [] });
        break;
      case "error":
        this.update({ error: typeof msg.message === "string" ? msg.message : "" });
        break;
      case "no_local_profile":
        this.dropSocket();
        this.update({ noLocal: true, connected: false, status: "stopped" });
        break;
    }
  }

  private applySnapshot(s: SocketLike, msg: StateMessage): void {
    if (typeof msg.state !== "object" || msg.state === null) return;
    // The one place a snapshot from the server is read: typed, with its defaults.
    const incoming = readSnapshot(msg.state);
    let next: AppStateJson;
    if (typeof msg.messages_from === "number") {
      this.deltaMode = true;
      const spliced = splice(this.view.state, incoming, msg.messages_from);
      if (!spliced) {
        // Never show rows that may not fit: start again with the whole chat.
        this.forceFull = true;
        this.reconnectNow();
        return;
      }
      next = spliced;
    } else {
      this.deltaMode = false;
      next = incoming;
      this.anchor = messagesOf(next)?.length ?? 0;
    }

    const id = conversationIdOf(next);
    if (id !== null && id !== this.convo) {
      // The server follows another conversation now; so do we, without attaching again.
      this.convo = id;
      this.deps.writeAddress({ convo: id, profile: this.profile });
    }
    if (id !== null && id === this.convo) this.liveForCurrent = true;
    if (id !== null) this.recall.store(this.profile, id, next);
    this.update({ state: next, convo: this.convo, live: this.liveForCurrent });

    // A socket that gets whole states (a conversation it started or opened)
    // anchors at the first one with rows, so that later states carry only
    // the rows added; from then on the anchor moves every few rows.
    const rows = messagesOf(next);
    const due = this.deltaMode ? rows !== null && anchorDue(rows.length, this.anchor) : !this.anchorAsked;
    if (due && rows && this.socketOpen && this.socket === s) {
      const cursor = cursorOf(next);
      if (cursor) {
        s.send(JSON.stringify({ type: "sync_anchor", since: cursor } satisfies InboundMessage));
        this.anchor = cursor.n;
        this.anchorAsked = true;
      }
    }

    if (this.deps.cache && id !== null && this.profile !== null && this.cacheOpen && isIdle(next)) {
      const origin = originOfProfile(this.profile, this.machineOfProfile, next.catalog, this.cloudDevices);
      this.queueSave({ profile: this.profile, convo: id, origin, state: next });
    }
  }

  // A save rewrites the whole content store, so a burst of idle snapshots
  // becomes the one in flight and the newest after it.
  private queueSave(save: PendingSave): void {
    this.nextSave = save;
    if (this.saving) return;
    this.saving = true;
    void (async () => {
      for (let s = this.nextSave; s; s = this.nextSave) {
        this.nextSave = null;
        await this.deps.cache!.saveOpenedContent(s.profile, s.convo, s.origin, s.state).catch(() => undefined);
      }
      this.saving = false;
    })();
  }

  private receiveList(msg: Extract<OutboundMessage, { type: "conversations_list" }>): void {
    this.liveListSeen = true;
    const items = Array.isArray(msg.items) ? msg.items : [];
    for (const r of items) if (r.profile && r.machine) this.machineOfProfile.set(r.profile, r.machine);
    void receiveConversationsList({ ...msg, items }, this.deps.cache, (v) =>
      this.update({ conversations: v.items, conversationsError: v.error ?? null, machines: v.machines }),
    ).catch(() => undefined);
  }

  // ---- switching ----

  /** The offline copy of the followed conversation, shown unless something newer came first. */
  private loadOfflineCopy(ticket: number): Promise<void> {
    const cache = this.deps.cache;
    const { convo, profile } = this;
    if (!cache || convo === null || profile === null) return Promise.resolve();
    return cache.getOpenedContent(profile, convo).then((copy) => {
      if (!copy || ticket !== this.switches || this.convo !== convo || this.liveForCurrent) return;
      if (conversationIdOf(copy.state) !== convo) return;
      this.update({ state: copy.state, live: false });
    });
  }

  private switchLocally(convo: string | null): void {
    this.convo = convo;
    this.deps.writeAddress({ convo, profile: this.profile });
    this.liveForCurrent = false;
    this.deltaMode = false;
    this.anchor = 0;
    this.anchorAsked = false;
    this.forceFull = false;
    const ticket = ++this.switches;
    this.update({
      convo,
      profile: this.profile,
      state: this.recall.recall(this.profile, convo),
      live: false,
      error: null,
      activeAlias: "",
    });
    // Once known to be open: a copy may give the next attach its cursor.
    this.offlineCopy = this.cacheOpen ? this.loadOfflineCopy(ticket).catch(() => undefined) : Promise.resolve();
  }
}
