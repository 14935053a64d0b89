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

export interface AgentUiState {
  config: AgentConfig;
  confirmations: Confirmation[];
  allowed: Set<string>;
  paused: { by: string; who: string; at: number } | null;
  activity: RunningCall[];
  audit: AuditRecord[];
  counter: number;
  ask(request: ConfirmRequest, signal: AbortSignal): Promise<Answer>;
  answer(id: number, answer: Answer): void;
  allow(sessionKey: string, allowKey: string): void;
  isAllowed(sessionKey?: string, allowKey?: string): boolean;
  start(call: RunningCall): void;
  finish(callId: string): void;
  addAudit(entry: AuditRecord): void;
}

export const useAgentUi = create<AgentUiState>()((set, get) => ({
  config: { enabled: true, external: false, confirm: "none" },
  confirmations: [],
  allowed: new Set(),
  paused: null,
  activity: [],
  audit: [],
  counter: 0,
  ask(request, signal) {
    if (signal.aborted) return Promise.resolve("deny");
    return new Promise<Answer>((resolve) => {
      const id = get().counter + 1;
      set((s) => ({ counter: id, confirmations: [...s.confirmations, { ...request, id, resolve }] }));
      signal.addEventListener("abort", () => get().answer(id, "deny"), { once: true });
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
    set((s) => {
      const rest = s.audit.filter((e) => e.id !== entry.id);
      return { audit: [...rest, entry].slice(-2000) };
    });
  },
}));
