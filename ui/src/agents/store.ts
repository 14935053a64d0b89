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

/** A request of an agent to show something, offered in the Activity panel instead of shown while the user types. */
export interface Offer {
  id: number;
  caller: string;
  client: string | null;
  title: string;
  run: () => unknown;
  at: number;
  expires: number;
}

/** One undo step that lives in this window. */
/** Undo steps kept per window; older ones can no longer be undone from here. */
export const UNDO_KEEP = 100;

export interface UndoStep {
  token: string;
  label: string;
  run?: () => unknown;
  /** Settles once the step's record is on disk (or failed to be): a step without `run` is undone from that record. */
  written?: Promise<unknown>;
  at: number;
}

export interface FocusEntry {
  callId?: string;
  targetId?: string;
  at: number;
}

/** How long an agent's offer to show something stays in the Activity panel. */
export const OFFER_MS = 60_000;
/** The audit entries a window keeps. */
export const AUDIT_KEEP = 2_000;

export interface AgentConfig {
  enabled: boolean;
  external: boolean;
  confirm: ConfirmPolicy;
  [key: string]: unknown;
}

/** Agents may act, only from this machine, without asking; the agent settings replace it as a whole. */
export const DEFAULT_CONFIG: Readonly<AgentConfig> = Object.freeze({ enabled: true, external: false, confirm: "none" });

/** How many changes of the configuration and of the pause had been announced at some moment. */
export interface StatusMark {
  config: number;
  paused: number;
}

// Counted outside the state: a count changes nothing on screen.
let configChanges = 0;
let pauseChanges = 0;

export interface AgentUiState {
  config: AgentConfig;
  confirmations: Confirmation[];
  allowed: Set<string>;
  paused: { by: string; who: string; at: number } | null;
  activity: RunningCall[];
  audit: AuditRecord[];
  counter: number;
  offers: Offer[];
  undo: Map<string, UndoStep>;
  kept: Set<string>;
  follow: string | null;
  unseenFailures: number;
  focusEntry: FocusEntry | null;
  ask(request: ConfirmRequest, signal?: AbortSignal): Promise<Answer>;
  answer(id: number, answer: Answer): void;
  allow(sessionKey: string, allowKey: string): void;
  isAllowed(sessionKey?: string, allowKey?: string): boolean;
  start(call: RunningCall): void;
  finish(callId: string): void;
  addAudit(entry: AuditRecord): void;
  pushAudit(entry: AuditRecord): void;
  /** Files several announced entries at once, as one change of the store. */
  pushAudits(entries: readonly AuditRecord[]): void;
  setAudit(entries: readonly AuditRecord[]): void;
  clearAudit(): void;
  setConfig(config: AgentConfig): void;
  setPaused(paused: AgentUiState["paused"]): void;
  /** A change the back end announced ("control:config"): newer than anything read before it. */
  pushConfig(config: Partial<AgentConfig>): void;
  /** A change of the pause the back end announced ("control:paused"). */
  pushPaused(paused: AgentUiState["paused"]): void;
  /** Where the announced changes stand; taken before a read of the status is sent. */
  statusMark(): StatusMark;
  /**
   * Applies a status read that was sent at `mark`: a part announced changed since then keeps
   * the announced value, as the read may have been answered before that change.
   */
  applyStatus(mark: StatusMark, status: { config?: Partial<AgentConfig> | null; paused?: AgentUiState["paused"] | undefined }): void;
  markSeen(): void;
  offer(request: { caller: string; client: string | null; title: string; run: () => unknown }): Offer;
  dropOffer(id: number): void;
  addUndo(step: { label: string; run?: () => unknown; token?: string; written?: Promise<unknown> }): string;
  takeUndo(token: string): UndoStep | null;
  keep(token: string): void;
  unkeep(token: string): void;
  setKept(tokens: readonly string[]): void;
  setFollow(caller: string | null): void;
  setFocusEntry(focus: FocusEntry | null): void;
}

/** This page's part of its undo tokens: 8 random base-36 characters and the time it started. */
const PAGE_ID = (() => {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("") + Date.now().toString(36);
})();
let undoCounter = 0;
/** A token the undo store accepts (letters, digits, "." "_" "-", at most 64 characters), unique per page and step. */
export function newUndoToken(): string {
  undoCounter += 1;
  return `u${PAGE_ID}.${undoCounter}`;
}

export const useAgentUi = create<AgentUiState>()((set, get) => ({
  config: DEFAULT_CONFIG,
  confirmations: [],
  allowed: new Set(),
  paused: null,
  activity: [],
  audit: [],
  counter: 0,
  offers: [],
  undo: new Map(),
  kept: new Set(),
  follow: null,
  unseenFailures: 0,
  focusEntry: null,
  ask(request, signal) {
    // A question waits for its card also before the window's layer shows it: the layer lists
    // every open question once it is there, and the caller's deadline ends the wait in any case.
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
    get().pushAudits([entry]);
  },
  pushAudits(entries) {
    if (entries.length === 0) return;
    set((s) => {
      // A later copy of an entry replaces the earlier one, in the batch as in the store.
      const latest = new Map<AuditRecord["id"], AuditRecord>();
      for (const entry of entries) {
        latest.delete(entry.id);
        latest.set(entry.id, entry);
      }
      const rest = s.audit.filter((e) => !latest.has(e.id));
      let failures = 0;
      for (const entry of latest.values()) if (!entry.ok && entry.actor !== "user" && entry.effect !== "read") failures += 1;
      return { audit: [...rest, ...latest.values()].slice(-AUDIT_KEEP), unseenFailures: s.unseenFailures + failures };
    });
  },
  setAudit(entries) {
    set({ audit: entries.slice(-AUDIT_KEEP) });
  },
  clearAudit() {
    set({ audit: [], kept: new Set(), unseenFailures: 0 });
  },
  setConfig(config) {
    set({ config });
  },
  setPaused(paused) {
    set({ paused });
  },
  pushConfig(config) {
    configChanges += 1;
    set((s) => ({ config: { ...s.config, ...config } }));
  },
  pushPaused(paused) {
    pauseChanges += 1;
    set({ paused });
  },
  statusMark() {
    return { config: configChanges, paused: pauseChanges };
  },
  applyStatus(mark, status) {
    const next: Partial<AgentUiState> = {};
    if (status.config && mark.config === configChanges) next.config = { ...get().config, ...status.config };
    if (status.paused !== undefined && mark.paused === pauseChanges) next.paused = status.paused ?? null;
    if (Object.keys(next).length > 0) set(next);
  },
  markSeen() {
    if (get().unseenFailures !== 0) set({ unseenFailures: 0 });
  },
  offer(request) {
    const now = Date.now();
    const id = get().counter + 1;
    const offer: Offer = { ...request, id, at: now, expires: now + OFFER_MS };
    // Each caller has at most one offer: a newer one replaces it.
    set((s) => ({ counter: id, offers: [...s.offers.filter((o) => o.caller !== request.caller && o.expires > now), offer] }));
    setTimeout(() => get().dropOffer(id), OFFER_MS);
    return offer;
  },
  dropOffer(id) {
    if (get().offers.some((o) => o.id === id)) set((s) => ({ offers: s.offers.filter((o) => o.id !== id) }));
  },
  addUndo(step) {
    const token = step.token ?? newUndoToken();
    set((s) => {
      const undo = new Map(s.undo);
      // At most UNDO_KEEP steps: the oldest goes first (a Map keeps insertion order).
      while (undo.size >= UNDO_KEEP) undo.delete(undo.keys().next().value!);
      undo.set(token, { token, label: step.label, run: step.run, written: step.written, at: Date.now() });
      return { undo };
    });
    return token;
  },
  takeUndo(token) {
    const step = get().undo.get(token);
    if (step) {
      set((s) => {
        const undo = new Map(s.undo);
        undo.delete(token);
        return { undo };
      });
    }
    return step ?? null;
  },
  keep(token) {
    if (!get().kept.has(token)) set((s) => ({ kept: new Set([...s.kept, token]) }));
  },
  unkeep(token) {
    set((s) => {
      const kept = new Set(s.kept);
      kept.delete(token);
      const undo = new Map(s.undo);
      undo.delete(token);
      return { kept, undo };
    });
  },
  setKept(tokens) {
    set({ kept: new Set(tokens) });
  },
  setFollow(caller) {
    set({ follow: caller });
  },
  setFocusEntry(focus) {
    set({ focusEntry: focus });
  },
}));

/**
 * Asks the user on a card that lasts until their answer, the call's abort or `deadline`
 * (epoch ms), whichever comes first; "late" when the deadline took the card away.
 */
export async function askBefore(request: ConfirmRequest, signal: AbortSignal, deadline: number): Promise<Answer | "late"> {
  const withdraw = new AbortController();
  const forward = () => withdraw.abort();
  signal.addEventListener("abort", forward, { once: true });
  let late = false;
  const timer = setTimeout(() => {
    late = true;
    withdraw.abort();
  }, Math.max(0, deadline - Date.now()));
  try {
    const answer = await useAgentUi.getState().ask(request, withdraw.signal);
    return late && !signal.aborted ? "late" : answer;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", forward);
  }
}
