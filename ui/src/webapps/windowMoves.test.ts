import { describe, expect, it, vi } from "vitest";

const caps = { moveTabsBetweenWindows: false };
vi.mock("../native", () => ({ currentWindowLabel: () => "main", NOT_AVAILABLE_TEXT: "Not available on this OS yet", platformCaps: () => caps }));
vi.mock("../browser", () => ({ browserParts: async () => ({}) }));

const { webAppHooks } = await import("./windowMoves");
const view = { app: "web:a1", root: null, state: null };

describe("a web-app view moving to another window", () => {
  it("is refused before anything leaves where tabs cannot change windows", () => {
    caps.moveTabsBetweenWindows = false;
    expect(() => webAppHooks("a1").transfer!(view)).toThrow(new Error("Not available on this OS yet: moving web apps to another window"));
  });

  it("goes along where the platform moves tabs", () => {
    caps.moveTabsBetweenWindows = true;
    const t = webAppHooks("a1").transfer!(view) as { carried: unknown; moved: unknown };
    expect(t.carried).toBeNull();
    expect(typeof t.moved).toBe("function");
  });
});
