import { cleanup, fireEvent, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetFocusModel } from "../shell/stage/focus";
import { installFocusModel, nativePageTab, noteNativePageFocus, resetFocusMemory } from "../shell/stage/focusModel";
import { resetSettingsForTests } from "../shell/stores/settings";
import { DictateButton } from "./DictateButton";
import { DictationIndicator } from "./Indicator";
import { initial, useDictation } from "./state";

let off: (() => void) | null = null;
let surface: HTMLElement | null = null;

beforeEach(() => {
  resetFocusModel();
  resetFocusMemory();
  off = installFocusModel();
  surface = document.createElement("div");
  surface.setAttribute("data-browser-surface", "t1");
  document.body.appendChild(surface);
});

afterEach(() => {
  off?.();
  cleanup();
  surface?.remove();
  resetSettingsForTests();
  useDictation.setState({ ...initial() });
});

const recording = { phase: "recording" as const, session: 1, target: { kind: "page" as const, tab: "t1", since: 0, label: "Web page" }, level: 0.5, seconds: 3 };

describe("a press on a dictation control while a page holds the keyboard", () => {
  const controls: [string, () => ReactElement, string][] = [
    ["the dock button", () => <DictateButton />, "[data-dock-dictate]"],
    ["the dictation panel", () => <DictationIndicator />, "[data-dictation-indicator] button"],
  ];

  it.each(controls)("%s leaves the page holding it", (_what, ui, selector) => {
    useDictation.setState(recording);
    const { container } = render(ui());
    noteNativePageFocus("t1");
    const control = container.querySelector(selector)!;
    fireEvent.pointerEnter(control);
    fireEvent.pointerDown(control);
    expect(nativePageTab()).toBe("t1");
  });

  it.each(controls)("%s gives no hold back to a page that is no longer shown", (_what, ui, selector) => {
    useDictation.setState(recording);
    const { container } = render(ui());
    noteNativePageFocus("t1");
    const control = container.querySelector(selector)!;
    fireEvent.pointerEnter(control);
    surface!.remove();
    fireEvent.pointerDown(control);
    expect(nativePageTab()).toBeNull();
  });

  it("any other control takes the keyboard from the page", () => {
    const { container } = render(<button type="button">Other</button>);
    noteNativePageFocus("t1");
    const control = container.querySelector("button")!;
    fireEvent.pointerEnter(control);
    fireEvent.pointerDown(control);
    expect(nativePageTab()).toBeNull();
  });
});
