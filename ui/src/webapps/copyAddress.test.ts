import { afterEach, expect, test, vi } from "vitest";

import { useUi } from "../shell/stores/ui";
import { copyAppUrl } from "./actions";

const clipboard = (write: () => Promise<void>) =>
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: vi.fn(write) } });

afterEach(() => {
  vi.restoreAllMocks();
  useUi.setState({ toasts: [] });
});

test("the page's address copied is confirmed; a copy that fails says nothing", async () => {
  clipboard(async () => {});
  await copyAppUrl("https://mail.example/inbox");
  expect(useUi.getState().toasts.map((t) => [t.message, t.kind])).toEqual([["Address copied", "success"]]);
  useUi.setState({ toasts: [] });
  clipboard(async () => {
    throw new Error("denied");
  });
  document.execCommand = vi.fn(() => false);
  await copyAppUrl("https://mail.example/inbox");
  expect(useUi.getState().toasts).toEqual([]);
});
