import { afterEach, expect, test, vi } from "vitest";

const sent = vi.hoisted(() => [] as { cmd: string; args: unknown }[]);
vi.mock("../native", async (original) => ({
  ...(await original<typeof import("../native")>()),
  invokeCommand: vi.fn(async (cmd: string, args: unknown) => {
    sent.push({ cmd, args });
    return null;
  }),
}));

import { useUi } from "../shell/stores/ui";
import { notifyFromApp } from "./store";

const seen = (visible: boolean, focused: boolean) => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (visible ? "visible" : "hidden") });
  vi.spyOn(document, "hasFocus").mockReturnValue(focused);
};

afterEach(() => {
  vi.restoreAllMocks();
  sent.length = 0;
  useUi.setState({ toasts: [] });
});

test("a page's notification is a toast with Open while this window is in front", () => {
  seen(true, true);
  notifyFromApp({ app: "w1", name: "Mail", title: "New mail", body: "From Ann", tag: "" });
  const toasts = useUi.getState().toasts;
  expect(toasts.map((t) => [t.message, t.kind, t.action?.label])).toEqual([["Mail: New mail — From Ann", "info", "Open"]]);
  expect(sent).toEqual([]);
});

test.each([
  { visible: false, focused: false, tag: "chat", body: "", key: "webapp:w1:chat", text: "Ping" },
  { visible: true, focused: false, tag: "", body: "From Ann", key: "webapp:w1", text: "Ping — From Ann" },
])("visible $visible, focused $focused: a system notification keyed $key", ({ visible, focused, tag, body, key, text }) => {
  seen(visible, focused);
  notifyFromApp({ app: "w1", name: "Mail", title: "Ping", body, tag });
  expect(useUi.getState().toasts).toEqual([]);
  expect(sent).toEqual([{ cmd: "notify_user", args: { title: "Mail", body: text, key, terminalId: null } }]);
});
