import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { resetToasts, useUi } from "../shell/stores/ui";
import { createPreviewApi, setBrowserApi, type TabInfo } from "./api";
import { AgentBar } from "./BrowserApp";

afterEach(() => {
  cleanup();
  setBrowserApi(null);
  resetToasts();
});

const tabWith = (agent: Record<string, unknown>) => ({ id: "bt0000000000000b", url: "https://shop.example/", agent: { active: false, paused: false, by: "Claude", log: [], ...agent } }) as unknown as TabInfo;

describe("the agent bar", () => {
  // A refused answer changes nothing: the bar stays as it was, and no notice adds to it.
  const cases: [string, Record<string, unknown>, string, string][] = [
    // [the strip, the tab's agent, its button, the strip's words]
    ["a hand-off, done", { active: true, handoff: "Solve the puzzle" }, "Done", "Claude needs you: Solve the puzzle"],
    ["a hand-off, not now", { active: true, handoff: "Solve the puzzle" }, "Not now", "Claude needs you: Solve the puzzle"],
    ["a held tab", { paused: true }, "Let agent continue", "You took over this tab — agents can't act on it."],
    ["an agent at work", { active: true, last: "Clicked Buy" }, "Take over", "Claude is using this tab · Clicked Buy"],
  ];
  it.each(cases)("%s: a failed %s", async (_name, agent, label, words) => {
    const asked: string[] = [];
    const refuse = async () => {
      asked.push(label);
      return Promise.reject(new Error("no tab bt0000000000000b"));
    };
    setBrowserApi({ ...createPreviewApi(), takeover: refuse, handoffAnswer: refuse });
    render(<AgentBar tab={tabWith(agent)} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: label }));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(asked).toEqual([label]);
    expect(document.querySelector("[data-browser-agent-bar]")?.textContent).toContain(words);
    expect(screen.getByRole("button", { name: label })).not.toBeNull();
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual([]);
  });
});
