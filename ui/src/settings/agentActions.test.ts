import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { settingsActions } from "./agentActions";

setPreviewFactory(() => createMemoryBackend({}, { label: "a" }));

const action = (id: string) => settingsActions().find((a) => a.id === id)!;
const context = { caller: { kind: "external", label: "Agent" }, signal: new AbortController().signal, undoable: () => undefined, window: "a" } as never;

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsForTests();
});

describe("settings for agents", () => {
  it("reads one setting, or every one with what an agent may change", async () => {
    expect(await action("settings.get").run({ key: "snapToGrid" }, context)).toEqual({ key: "snapToGrid", value: true, agentMayChange: true });
    const all = (await action("settings.get").run({}, context)) as { settings: Record<string, unknown>; agentMayChange: string[] };
    expect(all.settings.theme).toBe("system");
    expect(all.agentMayChange).toContain("theme");
    expect(all.agentMayChange).not.toContain("pullsAllowMerge");
    await expect(async () => action("settings.get").run({ key: "nope" }, context)).rejects.toMatchObject({ code: -32602 });
  });

  it.each<[string, unknown, unknown]>([
    ["theme", "dark", "dark"],
    ["snapToGrid", false, false],
    ["zoom", { wheel: "zoom" }, { pinchSpeed: 1, wheel: "zoom", step: 1.2 }],
    ["terminalNotifications", "needs-input", "needs-input"],
  ])("changes %s as the Settings page does", async (key, value, stored) => {
    const answer = (await action("settings.set").run({ key, value }, context)) as { value: unknown };
    expect(answer.value).toEqual(stored);
    expect((useSettings.getState().settings as Record<string, unknown>)[key]).toEqual(stored);
  });

  it.each<[string, unknown]>([
    ["theme", "purple"],
    ["snapToGrid", "yes"],
    ["zoom", { step: 9 }],
  ])("refuses %s = %j, a value the store would not keep", async (key, value) => {
    await expect(async () => action("settings.set").run({ key, value }, context)).rejects.toMatchObject({ code: -32602 });
  });

  it("refuses the settings only the user changes before anything runs", () => {
    const set = action("settings.set");
    expect(set.refuse?.({ key: "pullsAllowMerge", value: true })).toBe(
      "`pullsAllowMerge` is a setting only the user changes: it lets kivo merge pull requests; tell the user what you need (Settings)",
    );
    expect(set.refuse?.({ key: "theme", value: "dark" })).toBeUndefined();
  });
});
