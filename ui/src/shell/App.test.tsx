import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = "";
});

afterEach(() => {
  cleanup();
  removeFakeShell();
  document.body.innerHTML = "";
});

describe("boot page", () => {
  it("renders the window root with its label and the back end's platform", async () => {
    const shell = installFakeShell({ label: "w2", answer: (cmd) => (cmd === "platform_caps" ? { os: "linux" } : null) });
    document.body.innerHTML = '<div id="root"></div>';
    await import("./main");
    const root = await screen.findByTestId("kivo-root");
    expect(root.getAttribute("data-window-label")).toBe("w2");
    await waitFor(() => expect(root.getAttribute("data-os")).toBe("linux"));
    expect(shell.calls[0]?.cmd).toBe("platform_caps");
    expect(shell.calls.filter((c) => c.cmd === "platform_caps")).toHaveLength(1);
  });

  it("fails without the root element", async () => {
    await expect(import("./main")).rejects.toThrow("Missing #root element");
  });
});
