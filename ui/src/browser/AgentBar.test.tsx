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
  // A refused answer names what the user asked for, then the back end's reason.
  const cases: [string, Record<string, unknown>, string, string][] = [
    // [the strip, the tab's agent, its button, the toast]
    ["a hand-off, done", { active: true, handoff: "Solve the puzzle" }, "Done", "Couldn't answer the agent: no tab bt0000000000000b"],
    ["a hand-off, not now", { active: true, handoff: "Solve the puzzle" }, "Not now", "Couldn't answer the agent: no tab bt0000000000000b"],
    ["a held tab", { paused: true }, "Let agent continue", "Couldn't let the agent continue: no tab bt0000000000000b"],
    ["an agent at work", { active: true, last: "Clicked Buy" }, "Take over", "Couldn't take over the tab: no tab bt0000000000000b"],
  ];
  it.each(cases)("%s: a failed %s", async (_name, agent, label, said) => {
    const refuse = async () => Promise.reject(new Error("no tab bt0000000000000b"));
    setBrowserApi({ ...createPreviewApi(), takeover: refuse, handoffAnswer: refuse });
    render(<AgentBar tab={tabWith(agent)} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: label }));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(useUi.getState().toasts.map((t) => t.message)).toEqual([said]);
  });
});
