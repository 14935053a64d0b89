import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { useWindowMenu } from "../shell/window/menus";
import { DictateButton } from "./DictateButton";
import { DictationIndicator, clock, preview } from "./Indicator";
import { initial, useDictation } from "./state";
import { collectOverlays } from "../browser/surface";

afterEach(() => {
  cleanup();
  resetSettingsForTests();
  useDictation.setState({ ...initial() });
});

const recording = { phase: "recording" as const, session: 1, target: { kind: "none" as const }, level: 0.5, seconds: 65.9, device: "USB Mic" };

test.each([
  { mode: "auto", hint: "Alt+Z or Insert to finish · Esc to cancel · hold Alt+Z to talk" },
  { mode: "hold", hint: "Alt+Z or Insert to finish · Esc to cancel · hold Alt+Z to talk" },
  { mode: "toggle", hint: "Alt+Z or Insert to finish · Esc to cancel" },
])("while recording in $mode mode the hint reads “$hint”", ({ mode, hint }) => {
  useSettings.setState((s) => ({ settings: { ...s.settings, voice: { mode } } }));
  useDictation.setState(recording);
  const { container } = render(<DictationIndicator />);
  expect(container.querySelector("[data-dictation-indicator]")?.getAttribute("data-dictation-indicator")).toBe("recording");
  expect(container.querySelector("[data-dictation-hint]")?.textContent).toBe(hint);
  expect(container.querySelector("[role=status]")?.textContent).toBe("Dictating into Clipboard / focused field");
  expect(container.textContent).toContain("1:05");
});

// Native browser pages leave room for the marked element's children: the panel must be its one
// child, holding everything shown, so the whole panel stays uncovered.
test("the indicator's panel is the one child native pages leave room for", () => {
  useDictation.setState({ ...recording, partial: "so my fellow" });
  const { container } = render(
    <>
      <div data-testid="surface" />
      <DictationIndicator />
    </>,
  );
  const marked = container.querySelector("[data-dictation-indicator]")!;
  const children = [...container.querySelectorAll("[data-dictation-indicator] > *")];
  expect(children).toHaveLength(1);
  expect(children[0]!.textContent).toBe(marked.textContent);
  const rect = (x: number, y: number, w: number, h: number) => () => ({ left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, x, y, toJSON: () => null });
  children[0]!.getBoundingClientRect = rect(200, 500, 560, 90);
  const surface = container.querySelector("[data-testid=surface]")!;
  expect(collectOverlays(surface, { x: 0, y: 0, w: 1000, h: 700 })).toEqual([{ x: 200, y: 500, w: 560, h: 90, mode: "clip" }]);
});

test("a warning replaces the hint and joins the spoken status", () => {
  useDictation.setState({ ...recording, warning: { code: "blocked", message: "The microphone sends only silence" } });
  const { container } = render(<DictationIndicator />);
  expect(container.querySelector("[data-dictation-hint]")).toBeNull();
  expect(container.querySelector("[role=status]")?.textContent).toBe("Dictating into Clipboard / focused field. The microphone sends only silence");
  expect(container.textContent).toContain("Open privacy settings");
});

test("the clock and the preview", () => {
  expect([clock(65.9), clock(-3), clock(600)]).toEqual(["1:05", "0:00", "10:00"]);
  const long = "x".repeat(80) + "y".repeat(220);
  expect(preview(long)).toBe("…" + "y".repeat(220));
  expect(preview("short")).toBe("short");
});

test("the dock button's tooltip names the shortcut, except while its own menu is open", () => {
  const { container } = render(<DictateButton />);
  const button = () => container.querySelector("[data-dock-dictate]")!;
  expect(button().getAttribute("title")).toBe("Dictate (Alt+Z)");
  fireEvent.contextMenu(button(), { clientX: 5, clientY: 5 });
  expect(useWindowMenu.getState().menu?.items.map((i) => i.label)).toContain("Start dictation");
  expect(button().hasAttribute("title")).toBe(false);
  act(() => useWindowMenu.setState({ menu: null }));
  expect(button().getAttribute("title")).toBe("Dictate (Alt+Z)");
});
