import { expect, test, vi } from "vitest";
import { webAppsApi } from "./api";
import { startWebAppsBackground } from "./background";

test("a start that failed on the first list is tried again without following the list twice", async () => {
  const api = webAppsApi();
  const realList = api.list.bind(api);
  const list = vi.spyOn(api, "list").mockRejectedValueOnce(new Error("web apps are not available")).mockImplementation(realList);
  const on = vi.spyOn(api, "on");
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  try {
    await startWebAppsBackground();
    expect(warn).toHaveBeenCalledWith("web apps background failed", expect.any(Error));
    await startWebAppsBackground();
    const listened = on.mock.calls.map((c) => c[0]);
    expect(listened.filter((e) => e === "webapps:changed")).toHaveLength(1);
    expect(listened).toContain("webapps:badge");
    // One change asks for the list once.
    const before = list.mock.calls.length;
    await api.install({ startUrl: "https://mail.example.com/" });
    await vi.waitFor(() => expect(list.mock.calls.length).toBe(before + 1));
    await new Promise((r) => setTimeout(r, 20));
    expect(list.mock.calls.length).toBe(before + 1);
  } finally {
    list.mockRestore();
    on.mockRestore();
    warn.mockRestore();
  }
});
