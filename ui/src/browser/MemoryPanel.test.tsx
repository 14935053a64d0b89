import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

afterEach(() => {
  cleanup();
  vi.resetModules();
  removeFakeShell();
});

const report = {
  tabs: [
    { id: "bt1", window: "main", state: "background", footprint: null, cpu: 0 },
    { id: "bt2", window: "main", app: "linear", state: "background", footprint: null, cpu: 0 },
    { id: "bt3", window: "main", app: "gone", state: "background", footprint: null, cpu: 0 },
  ],
  browser: 0,
  apps: 0,
  kivo: 0,
  asleep: 0,
  freed: 0,
  pressure: "normal",
  budget: 0,
  ram: 0,
  at: 1,
};

describe("the memory panel in the desktop app", () => {
  it("names a web app's row by the app's name, and falls back to the tab's title", async () => {
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "browser_memory") return report;
        if (cmd === "webapps_list") return { apps: [{ id: "linear", name: "Linear", label: "Linear (work)" }], catalog: [] };
        return null;
      },
    });
    const { useBrowser } = await import("./store");
    const { MemoryPanel } = await import("./MemoryPanel");
    const tab = (id: string, title: string) => ({ id, window: "main", url: "https://linear.app/", title }) as never;
    useBrowser.setState({ tabs: { bt1: tab("bt1", "A page"), bt2: tab("bt2", "Inbox – Linear"), bt3: tab("bt3", "Left over") } });
    render(<MemoryPanel />);
    expect(await screen.findByText("Linear (work)")).toBeTruthy();
    expect(screen.getByText("A page")).toBeTruthy();
    expect(screen.getByText("Left over")).toBeTruthy();
    expect(screen.queryByText("Inbox – Linear")).toBeNull();
    expect(shell.calls.filter((c) => c.cmd === "webapps_list")).toHaveLength(1);
  });

  it("names a tab's row as the tab strip does", async () => {
    const cases: [url: string, title: string, shown: string][] = [
      ["about:blank", "about:blank", "New tab"],
      ["", "", "New tab"],
      ["https://notes.example/a", "  Notes  ", "Notes"],
      ["https://Plain.example/p", " ", "plain.example"],
    ];
    const rows = cases.map((_, i) => ({ id: `bt${i}`, window: "main", state: "background", footprint: null, cpu: 0 }));
    installFakeShell({ answer: (cmd) => (cmd === "browser_memory" ? { ...report, tabs: rows } : cmd === "webapps_list" ? { apps: [], catalog: [] } : null) });
    const { useBrowser, tabTitle } = await import("./store");
    const { MemoryPanel } = await import("./MemoryPanel");
    useBrowser.setState({ tabs: Object.fromEntries(cases.map(([url, title], i) => [`bt${i}`, { id: `bt${i}`, window: "main", url, title } as never])) });
    const { container } = render(<MemoryPanel />);
    await screen.findByText("Tabs");
    cases.forEach(([url, title, shown], i) => {
      expect(container.querySelector(`[data-memory-row="bt${i}"] [data-memory-name]`)?.textContent).toBe(shown);
      expect(tabTitle({ url, title })).toBe(shown);
    });
  });

  it("shows each row's mark as the tab strip does: its icon, else its origin's icon address", async () => {
    installFakeShell({ answer: (cmd) => (cmd === "browser_memory" ? report : cmd === "webapps_list" ? { apps: [], catalog: [] } : null) });
    const { useBrowser } = await import("./store");
    const { MemoryPanel } = await import("./MemoryPanel");
    useBrowser.setState({
      tabs: {
        bt1: { id: "bt1", window: "main", url: "https://notes.example/a", title: "Notes", favicon: "data:image/png;base64,AAAA" } as never,
        bt2: { id: "bt2", window: "main", url: "http://plain.example/", title: "Plain" } as never,
        bt3: { id: "bt3", window: "main", url: "http://127.0.0.1:8080/", title: "Local" } as never,
      },
    });
    render(<MemoryPanel />);
    await screen.findByText("Notes");
    const cell = (id: string) => document.querySelector(`[data-memory-row="${id}"] td`)!;
    expect(cell("bt1").querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    // A page without a picture of its own is asked for its origin's /favicon.ico, plain http too.
    expect(cell("bt2").querySelector("img")?.getAttribute("src")).toBe("http://plain.example/favicon.ico");
    expect(cell("bt3").querySelector("img")?.getAttribute("src")).toBe("http://127.0.0.1:8080/favicon.ico");
    expect(cell("bt3").querySelector("[data-memory-name]")?.textContent).toBe("Local");
  });
});
