/**
 * Each window's store of agent activity: the control configuration, the open
 * confirmation questions, this session's allowances, the pause, the calls
 * running now and the activity entries. Nothing of it is saved.
 */
import { create } from "zustand";
import type { ConfirmPolicy, Effect } from "./registry";

export type Answer = "allow" | "always" | "deny";

/** One activity entry as the back end records it (its fields are read by the Activity panel). */
export type AuditRecord = import("./activity").AuditEntry;

export interface ConfirmRequest {
  caller: string;
  client: string | null;
  origin: string;
  action: string;
  title: string;
  detail?: string;
  reason?: string;
  allowKey?: string;
  allowHint?: string;
  sessionKey?: string;
}

export interface Confirmation extends ConfirmRequest {
  id: number;
  resolve: (answer: Answer) => void;
}

export interface RunningCall {
  callId: string;
  caller: string;
  client: string | null;
  action: string;
  title: string;
  at: number;
  effect: Effect;
  target?: { kind?: string; id?: string; label?: string; app?: string; root?: string } | null;
}

export interface AgentConfig {
  enabled: boolean;
  external: boolean;
  confirm: ConfirmPolicy;
  [key: string]: unknown;
}

/** An offer an agent made to the user (a plan to look at, a terminal to follow); it lapses after OFFER_MS. */
export interface AgentOffer {
  id: string;
  caller: string;
  at: number;
  expires: number;
  [key: string]: unknown;
}

export interface UndoEntry {
  token: string;
  at: number;
  [key: string]: unknown;
}

export const DEFAULT_CONFIG: AgentConfig = { enabled: true, external: false, confirm: "none" };
/** Finished actions kept for the Activity panel; older ones are only in the back end's log. */
export const AUDIT_KEEP = 2000;
/** How long an agent's offer stays up when the user does nothing with it. */
export const OFFER_MS = 60000;
/** Undo tokens kept per page: enough for a working session, bounded so the page cannot grow without end. */
export const UNDO_KEEP = 100;

/** Fixed per page, so tokens of two windows or two page loads never collide. */
const PAGE_ID =
  Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("") + Date.now().toString(36);
let undoCounter = 0;
let offerCounter = 0;
const offerTimers = new Map<string, ReturnType<typeof setTimeout>>();

export interface AgentUiState {
  config: AgentConfig;
  offers: AgentOffer[];
  undo: Record<string, UndoEntry>;
  kept: Record<string, true>;
  follow: string | null;
  unseenFailures: number;
  focusEntry: AuditRecord | null;
  confirmations: Confirmation[];
  allowed: Set<string>;
  paused: { by: string; who: string; at: number } | null;
  activity: RunningCall[];
  audit: AuditRecord[];
  counter: number;
  ask(request: ConfirmRequest, signal?: AbortSignal): Promise<Answer>;
  answer(id: number, answer: Answer): void;
  allow(sessionKey: string, allowKey: string): void;
  isAllowed(sessionKey?: string, allowKey?: string): boolean;
  start(call: RunningCall): void;
  finish(callId: string): void;
  addAudit(entry: AuditRecord): void;
  pushAudit(entry: AuditRecord): void;
  setAudit(entries: AuditRecord[]): void;
  markSeen(): void;
  setConfig(config: AgentConfig): void;
  setPaused(value: AgentUiState["paused"]): void;
  offer(offer: Omit<AgentOffer, "id" | "at" | "expires"> & { caller: string }): AgentOffer;
  dropOffer(id: string): void;
  addUndo(record: Record<string, unknown>): string;
  takeUndo(token: string): Record<string, unknown> | null;
  setKept(ids: string[]): void;
  keep(id: string): void;
  unkeep(id: string): void;
  setFollow(agent: string | null): void;
}

export const useAgentUi = create<AgentUiState>()((set, get) => ({
  config: DEFAULT_CONFIG,
  offers: [],
  undo: {},
  kept: {},
  follow: null,
  unseenFailures: 0,
  focusEntry: null,
  confirmations: [],
  allowed: new Set(),
  paused: null,
  activity: [],
  audit: [],
  counter: 0,
  ask(request, signal) {
    if (signal?.aborted) return Promise.resolve("deny");
    return new Promise<Answer>((resolve) => {
      const id = get().counter + 1;
      set((s) => ({ counter: id, confirmations: [...s.confirmations, { ...request, id, resolve }] }));
      signal?.addEventListener("abort", () => get().answer(id, "deny"), { once: true });
    });
  },
  answer(id, answer) {
    const open = get().confirmations.find((c) => c.id === id);
    if (!open) return;
    set((s) => ({ confirmations: s.confirmations.filter((c) => c.id !== id) }));
    if (answer === "always" && open.sessionKey && open.allowKey) get().allow(open.sessionKey, open.allowKey);
    open.resolve(answer);
  },
  allow(sessionKey, allowKey) {
    set((s) => ({ allowed: new Set([...s.allowed, `${sessionKey}\0${allowKey}`]) }));
  },
  isAllowed(sessionKey, allowKey) {
    return !!sessionKey && !!allowKey && get().allowed.has(`${sessionKey}\0${allowKey}`);
  },
  start(call) {
    set((s) => ({ activity: [...s.activity.filter((a) => a.callId !== call.callId), call] }));
  },
  finish(callId) {
    set((s) => ({ activity: s.activity.filter((a) => a.callId !== callId) }));
  },
  addAudit(entry) {
    get().pushAudit(entry);
  },
  pushAudit(entry) {
    set((s) => {
      const rest = s.audit.filter((e) => e.id !== entry.id);
      const failed = entry.ok === false && entry.actor !== "user" && entry.effect !== "read";
      return { audit: [...rest, entry].slice(-AUDIT_KEEP), unseenFailures: s.unseenFailures + (failed ? 1 : 0) };
    });
  },
  setAudit(entries) {
    set({ audit: entries.slice(-AUDIT_KEEP) });
  },
  markSeen() {
    if (get().unseenFailures !== 0) set({ unseenFailures: 0 });
  },
  setConfig(config) {
    set({ config });
  },
  setPaused(value) {
    set({ paused: value });
  },
  offer(input) {
    const now = Date.now();
    const stored: AgentOffer = { ...input, id: `o${++offerCounter}`, caller: input.caller, at: now, expires: now + OFFER_MS };
    const gone = get().offers.filter((o) => o.caller === stored.caller || o.expires <= now);
    for (const o of gone) {
      clearTimeout(offerTimers.get(o.id));
      offerTimers.delete(o.id);
    }
    set((s) => ({ offers: [...s.offers.filter((o) => !gone.includes(o)), stored] }));
    offerTimers.set(stored.id, setTimeout(() => get().dropOffer(stored.id), OFFER_MS));
    return stored;
  },
  dropOffer(id) {
    clearTimeout(offerTimers.get(id));
    offerTimers.delete(id);
    if (get().offers.some((o) => o.id === id)) set((s) => ({ offers: s.offers.filter((o) => o.id !== id) }));
  },
  addUndo(record) {
    const token = `u${PAGE_ID}.${++undoCounter}`;
    set((s) => {
      let entries = Object.entries(s.undo);
      if (entries.length >= UNDO_KEEP) entries = entries.sort((a, b) => a[1].at - b[1].at).slice(-(UNDO_KEEP - 1));
      return { undo: { ...Object.fromEntries(entries), [token]: { ...record, token, at: Date.now() } } };
    });
    return token;
  },
  takeUndo(token) {
    const entry = get().undo[token];
    if (!entry) return null;
    set((s) => {
      const next = { ...s.undo };
      delete next[token];
      return { undo: next };
    });
    const rest: Record<string, unknown> = { ...entry };
    delete rest.token;
    delete rest.at;
    return rest;
  },
  setKept(ids) {
    set({ kept: Object.fromEntries(ids.map((id) => [id, true as const])) });
  },
  keep(id) {
    if (!get().kept[id]) set((s) => ({ kept: { ...s.kept, [id]: true } }));
  },
  unkeep(id) {
    if (!get().kept[id]) return;
    set((s) => {
      const next = { ...s.kept };
      delete next[id];
      return { kept: next };
    });
  },
  setFollow(agent) {
    set({ follow: agent });
  },
}));
