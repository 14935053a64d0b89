/**
 * The window's dictation state, as the dock button, the indicator and the shortcut follow it.
 * Only the controller (./controller) changes it; its code comes in with the first dictation.
 */
import { create } from "zustand";

export type Phase = "idle" | "starting" | "recording" | "transcribing";
export type Via = "key" | "button" | "command";
export type Target =
  | { kind: "none" }
  | { kind: "field"; element: HTMLElement; label: string }
  | { kind: "terminal"; instance: string; label: string }
  /** A browser page: `since` is when it was chosen, so a page that changed meanwhile is not typed into. */
  | { kind: "page"; tab: string; since: number; label: string };

export interface DictationState {
  phase: Phase;
  session: number | null;
  target: Target;
  level: number;
  seconds: number;
  partial: string;
  device: string;
  via: Via | null;
  warning: { code: string; message: string } | null;
  last: { audioMs: number; latencyMs: number; engine: string; language: string | null } | null;
}

export const initial = (): Omit<DictationState, "last"> => ({
  phase: "idle",
  session: null,
  target: { kind: "none" },
  level: 0,
  seconds: 0,
  partial: "",
  device: "",
  via: null,
  warning: null,
});

export const useDictation = create<DictationState>()(() => ({ ...initial(), last: null }));

/**
 * A part of Settings › Dictation asked to be shown, for a message that names it (a microphone
 * that failed points at the microphone row); the settings screen scrolls to it and clears it.
 */
export const useDictationReveal = create<{ part: "microphone" | null }>()(() => ({ part: null }));
