import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { HotkeyRecorder } from "./HotkeyRecorder";

afterEach(cleanup);

it("a recording survives the screen rendering again between the press and the release", () => {
  const got: string[] = [];
  const view = (n: number) => <HotkeyRecorder key="r" label={`Dictation shortcut ${n}`} value="" fallback="Alt+KeyZ" onChange={(t) => got.push(t)} />;
  const { rerender, container } = render(view(1));
  fireEvent.click(container.querySelector("[data-hotkey-recorder]")!);
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { code: "AltRight", key: "Alt", altKey: true })));
  rerender(view(2));
  act(() => void window.dispatchEvent(new KeyboardEvent("keyup", { code: "AltRight", key: "Alt" })));
  expect(got).toEqual(["AltRight"]);
});
