// The desktop's word that the window became the active one runs the same steps as the page's
// own window focus: a stale native page mark goes, the owner is focused again and a lost
// focus comes back to where it was.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { payload: unknown }) => void;
const shellListeners = new Map<string, Set<Handler>>();
vi.mock("../../native", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../native")>()),
  inDesktopShell: true,
  loadShellEvents: () => Promise.resolve({ listen }),
  loadShellWindow: () =>
    Promise.resolve({
      onFocusChanged: (fn: (focused: boolean) => void) => listen(FOCUS, (e) => fn((e.payload as { focused: boolean }).focused)),
    }),
}));

function listen(name: string, fn: Handler) {
  const set = shellListeners.get(name) ?? new Set<Handler>();
  set.add(fn);
  shellListeners.set(name, set);
  return Promise.resolve(() => set.delete(fn));
}
const FOCUS = "kivo://focus-changed";

import { registerBuiltinApps } from "../apps/builtins";
import { resetFocusModel, useFocusOwner } from "./focus";
import { installFocusModel, nativePageTab, noteNativePageFocus, resetFocusMemory } from "./focusModel";
import { Stage } from "./Stage";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

let off: (() => void) | null = null;

const shellSays = (name: string, payload: unknown) => {
  for (const fn of shellListeners.get(name) ?? []) fn({ payload });
};
const settle = () => new Promise((r) => setTimeout(r, 80));

beforeEach(async () => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  resetFocusModel();
  resetFocusMemory();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  off = installFocusModel();
  // The shell's events are listened to once their module has loaded.
  await vi.waitFor(() => expect(shellListeners.get(FOCUS)?.size).toBe(1));
});

afterEach(() => {
  off?.();
  cleanup();
});

/** An input in the boards view's body, focused and then lost while the window was away. */
function lostInput(): HTMLInputElement {
  render(<Stage />);
  const input = document.createElement("input");
  document.querySelector('[data-view-frame="boards"] [data-app-body]')!.appendChild(input);
  input.focus();
  input.blur();
  window.dispatchEvent(new Event("blur"));
  expect(useFocusOwner.getState().windowFocused).toBe(false);
  expect(document.activeElement).toBe(document.body);
  return input;
}

describe("the desktop shell's window focus", () => {
  it("marks the owner focused and brings a lost focus back to the element last focused", async () => {
    const input = lostInput();
    await act(async () => {
      shellSays(FOCUS, { focused: true });
      await settle();
    });
    expect(document.activeElement).toBe(input);
    expect(useFocusOwner.getState()).toMatchObject({ windowFocused: true, area: "stage", viewId: "boards", kind: "text" });
  });

  it("drops the mark of a native page that is no longer shown before restoring", async () => {
    const input = lostInput();
    const surface = document.createElement("div");
    surface.setAttribute("data-browser-surface", "tab-1");
    document.querySelector('[data-view-frame="boards"] [data-app-body]')!.appendChild(surface);
    noteNativePageFocus("tab-1");
    expect(nativePageTab()).toBe("tab-1");
    surface.remove();
    await act(async () => {
      shellSays(FOCUS, { focused: true });
      await settle();
    });
    expect(nativePageTab()).toBeNull();
    expect(document.activeElement).toBe(input);
    expect(useFocusOwner.getState()).toMatchObject({ windowFocused: true, kind: "text" });
  });

  it("keeps a native page that still holds the keyboard, and takes no focus from it", async () => {
    const input = lostInput();
    const surface = document.createElement("div");
    surface.setAttribute("data-browser-surface", "tab-2");
    document.querySelector('[data-view-frame="boards"] [data-app-body]')!.appendChild(surface);
    noteNativePageFocus("tab-2");
    await act(async () => {
      shellSays(FOCUS, { focused: true });
      await settle();
    });
    expect(nativePageTab()).toBe("tab-2");
    expect(document.activeElement).not.toBe(input);
    expect(useFocusOwner.getState()).toMatchObject({ windowFocused: true, kind: "page" });
  });

  it("takes no focus when the shell says the window is no longer active", async () => {
    const input = lostInput();
    await act(async () => {
      shellSays(FOCUS, { focused: false });
      await settle();
    });
    expect(document.activeElement).not.toBe(input);
    expect(useFocusOwner.getState().windowFocused).toBe(false);
  });
});
