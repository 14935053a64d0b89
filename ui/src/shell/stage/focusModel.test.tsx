import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { dialogMayTakeFocus, resetFocusModel, useFocusOwner } from "./focus";
import { installFocusModel, keysBelongTo, keyboardTarget, nativePageTab, noteNativePageFocus, resetFocusMemory, restoreFocus, restoreFocusAfterBoot } from "./focusModel";
import { Stage } from "./Stage";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

let off: (() => void) | null = null;

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  resetFocusModel();
  resetFocusMemory();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  off = installFocusModel();
});

afterEach(() => {
  off?.();
  cleanup();
});

const frame = (id: string) => document.querySelector<HTMLElement>(`[data-view-frame="${id}"]`)!;
const nextFrame = () => new Promise((r) => setTimeout(r, 80));

describe("the focus model at work", () => {
  it("gives focus to the new focused view's frame when the focused view is closed from its header", async () => {
    render(<Stage />);
    let second = "";
    act(() => void (second = useStage.getState().split("right")!));
    const close = document.querySelector<HTMLButtonElement>(`[data-view-header="${second}"] [data-control=close]`)!;
    close.focus();
    expect(useFocusOwner.getState()).toMatchObject({ area: "stage", viewId: second });
    await act(async () => {
      close.click();
      await nextFrame();
    });
    const focused = useStage.getState().focused;
    expect(focused).not.toBe(second);
    expect(document.activeElement).toBe(frame(focused));
    expect(useFocusOwner.getState()).toMatchObject({ area: "stage", viewId: focused });
  });

  // Where the press lands, where the keyboard is when a dialog asks, and whether a dialog (about
  // the view, or about nothing in particular) may take the keyboard then.
  it.each([
    ["in the view's body, the keyboard in its text: the view's dialog takes it", "body", "text", "boards", true],
    ["on the dock, the keyboard in the view's text: a dialog leaves it there", "dock", "text", undefined, false],
    ["on the dock, the keyboard on the view's button: a dialog leaves it there", "dock", "button", undefined, false],
    ["on the dock, the keyboard on the view's button: that view's dialog leaves it there", "dock", "button", "boards", false],
    ["on the dock, the keyboard on the dock: a dialog takes it", "dock", "dock", undefined, true],
    ["on a menu's item, the keyboard back on the view's button that opened the menu: the item's dialog takes it", "menu", "button", undefined, true],
    ["in a dialog over the window, the keyboard on a view's button: the dialog it opens takes it", "dialog", "button", undefined, true],
  ] as const)("a press %s", (_name, where, keyboard, about, mayTake) => {
    render(<Stage />);
    const body = frame("boards").querySelector<HTMLElement>("[data-app-body]")!;
    const parts: HTMLElement[] = [];
    const add = (parent: HTMLElement, html: string) => {
      const box = document.createElement("div");
      box.innerHTML = html;
      const el = box.firstElementChild as HTMLElement;
      parent.appendChild(el);
      parts.push(el);
      return el;
    };
    const text = add(body, "<input>");
    const button = add(body, "<button>More</button>");
    const dock = add(document.body, '<nav data-dock><button id="dock">Files</button></nav>');
    const layers = {
      body,
      dock: dock.querySelector<HTMLElement>("#dock")!,
      menu: add(document.body, '<div role="menu"><div role="menuitem" tabindex="-1">Memory…</div></div>').firstElementChild as HTMLElement,
      dialog: add(document.body, '<div role="dialog"><button>Details</button></div>').firstElementChild as HTMLElement,
    };
    layers[where].dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    ({ text, button, dock: layers.dock })[keyboard].focus();
    expect(dialogMayTakeFocus(about)).toBe(mayTake);
    parts.forEach((el) => el.remove());
  });

  it("brings back the element last focused in a view", async () => {
    render(<Stage />);
    act(() => void useStage.getState().split("right"));
    const input = document.createElement("input");
    frame("boards").querySelector("[data-app-body]")!.appendChild(input);
    input.focus();
    expect(keyboardTarget()).toMatchObject({ kind: "text", viewId: "boards" });
    input.blur();
    expect(restoreFocus("layout")).toBe(input);
    expect(restoreFocus("boot")).toBeNull();
  });

  it.each([
    ["runs", false, "the frame"],
    ["cancelled after the first frame", true, "nothing"],
  ] as const)("the boot's restore waits two animation frames and gives the focused view the keyboard when it %s", (_name, cancel, after) => {
    render(<Stage />);
    (document.activeElement as HTMLElement | null)?.blur();
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const caf = vi.spyOn(window, "cancelAnimationFrame").mockImplementation((n) => void (frames[n - 1] = () => {}));
    try {
      const stop = restoreFocusAfterBoot();
      expect(document.activeElement).toBe(document.body);
      act(() => frames[0]!(0));
      expect(document.activeElement).toBe(document.body);
      if (cancel) stop();
      act(() => frames[1]?.(16));
      expect(frames).toHaveLength(2);
      expect(document.activeElement).toBe(after === "the frame" ? frame("boards") : document.body);
    } finally {
      raf.mockRestore();
      caf.mockRestore();
    }
  });

  it.each([
    ["the focused view while focus is lost", "boards", true],
    ["another view while focus is lost", "boards#2", false],
    ["a view that no longer exists", "gone", true],
  ])("keys belong to %s", (_, view, expected) => {
    render(<Stage />);
    act(() => {
      useStage.getState().split("right");
      useStage.getState().focus("boards");
    });
    (document.activeElement as HTMLElement | null)?.blur();
    expect(keysBelongTo(view)).toBe(expected);
  });

  it("marks the window unfocused on blur and focused again on focus", () => {
    window.dispatchEvent(new Event("blur"));
    expect(useFocusOwner.getState().windowFocused).toBe(false);
    window.dispatchEvent(new Event("focus"));
    expect(useFocusOwner.getState().windowFocused).toBe(true);
  });

  it.each([
    ["a button", () => document.createElement("button")],
    ["a dock control", () => Object.assign(document.createElement("div"), { tabIndex: 0 }), "data-dock"],
    ["a control marked as one that leaves the keyboard alone", () => document.createElement("button"), "data-keeps-keyboard"],
  ])("a press on %s drops the page's hold on the keyboard", (_, make, mark?: string) => {
    const el = make();
    if (mark) el.setAttribute(mark, "");
    el.appendChild(document.createElement("span"));
    document.body.appendChild(el);
    noteNativePageFocus("t1");
    el.firstChild!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    expect(nativePageTab()).toBeNull();
    el.remove();
  });
});
