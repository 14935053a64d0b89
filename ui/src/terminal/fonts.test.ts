// The terminal's face arrives after a widget may already have measured its cells with a fallback.
import { describe, expect, it } from "vitest";
import { attachTerm, disposeTerm, ensureTerm, setWidgetFactory, type Widget } from "./host";

describe("the terminal's face", () => {
  it("loads both weights, and a widget opened before they came measures again and refits", async () => {
    const asked: string[] = [];
    let arrive!: () => void;
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { load: (font: string) => (asked.push(font), arrived.then(() => [])) },
    });
    const events: string[] = [];
    const widget: Widget = {
      cols: 80,
      rows: 24,
      write: (_d, done) => queueMicrotask(() => done?.()),
      resize: () => {},
      onData: () => {},
      dispose: () => {},
      open: () => events.push("open"),
      fit: () => (events.push("fit"), { cols: 80, rows: 24 }),
      refont: () => events.push("refont"),
    };
    setWidgetFactory(async () => widget);
    try {
      ensureTerm("font-1", { input: () => {} });
      const element = document.createElement("div");
      document.body.appendChild(element);
      attachTerm("font-1", element);
      for (let i = 0; i < 50 && !events.includes("open"); i++) await new Promise((r) => setTimeout(r, 5));
      expect(asked).toEqual(['400 12.5px "JetBrains Mono"', '700 12.5px "JetBrains Mono"']);
      expect(events).not.toContain("refont");
      arrive();
      for (let i = 0; i < 50 && !events.includes("refont"); i++) await new Promise((r) => setTimeout(r, 5));
      const after = events.slice(events.indexOf("refont"));
      expect(after[0]).toBe("refont");
      expect(after).toContain("fit");
    } finally {
      disposeTerm("font-1");
      setWidgetFactory(null);
    }
  });
});
