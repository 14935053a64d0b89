import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";
import type { UpdateStatus } from "./client";

// Counts the evaluations of the overlays' module: the window must not load it for its first screen.
const overlays = vi.hoisted(() => ({ loads: 0 }));
vi.mock("./components/UpdateOverlays", () => {
  overlays.loads++;
  return { UpdateOverlays: () => <div data-testid="update-overlays" /> };
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

it("the overlays' code loads with the first update status, not with the booted window", async () => {
  installFakeShell({ label: "main" });
  const { useUpdates } = await import("./client");
  const { UpdateOverlays } = await import("./area");
  render(<UpdateOverlays />);
  await settle();
  await new Promise((r) => setTimeout(r, 20));
  expect(overlays.loads).toBe(0);
  expect(screen.queryByTestId("update-overlays")).toBeNull();

  act(() => useUpdates.getState().set({ version: "1.1.3", phase: "idle" } as UpdateStatus));
  expect(await screen.findByTestId("update-overlays")).toBeTruthy();
  expect(overlays.loads).toBe(1);
});
