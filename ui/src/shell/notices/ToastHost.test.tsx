import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetToasts, toast, useUi } from "../stores/ui";
import { ToastHost } from "./ToastHost";

beforeEach(() => resetToasts());
afterEach(() => {
  cleanup();
  resetToasts();
});

describe("closing a toast", () => {
  it.each([
    ["Escape on the toast", true],
    ["the Dismiss button", false],
  ])("%s dismisses it (onClose called: %s)", (_how, callsOnClose) => {
    const onClose = vi.fn();
    act(() => void toast("Tab closed", "info", undefined, { onClose, duration: null }));
    render(<ToastHost />);
    const dismiss = screen.getByRole("button", { name: "Dismiss" });
    act(() => {
      if (callsOnClose) fireEvent.keyDown(dismiss, { key: "Escape" });
      else fireEvent.click(dismiss);
    });
    expect(useUi.getState().toasts).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(callsOnClose ? 1 : 0);
  });
});
