import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import BrowserSettings from "./BrowserSettings";
import { useBrowser } from "./store";
import { DEFAULT_KEYWORDS } from "./suggest";

const browser = () => useSettings.getState().settings.browser as Record<string, unknown>;
const store = (b: Record<string, unknown>) => useSettings.setState({ settings: { ...useSettings.getState().settings, browser: b } as never });

const AGENTS = { guestScope: "project", shareWithAgents: true, notSharedWithAgents: [], revealOnAgent: false };
const MEMORY = { memorySaver: "balanced", tabBudgetMb: null, keepAwakeSites: [], devServersAwake: false, memoryInTooltips: true };
const PRIVACY = { blockTrackers: true, blockingOffSites: [], blockingOffProfiles: [] };

const pick = (label: string, value: string) => () => fireEvent.change(screen.getByRole("combobox", { name: label }), { target: { value } });
const flip = (label: string) => () => fireEvent.click(screen.getByRole("switch", { name: label }));

beforeEach(() => {
  resetSettingsForTests();
  useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }, { id: "work", name: "Work", color: "#2fb67c" }], defaultProfile: "default" });
});
afterEach(() => cleanup());

describe("rows of Browser & links that write their keys together", () => {
  it.each([
    ["guest scope, nothing stored", {}, pick("Guest tabs keep cookies", "window"), { ...AGENTS, guestScope: "window" }],
    ["agent reveal", { saveHistory: false }, flip("Show the browser when an agent starts"), { saveHistory: false, ...AGENTS, revealOnAgent: true }],
    [
      "agent sharing of a profile keeps the stored guest scope",
      { guestScope: "window", revealOnAgent: true },
      flip("Share Work (profile) with agents"),
      { ...AGENTS, guestScope: "window", revealOnAgent: true, notSharedWithAgents: ["work"] },
    ],
    ["guest scope keeps a stored sharing value as it is", { shareWithAgents: "no" }, pick("Guest tabs keep cookies", "window"), { ...AGENTS, shareWithAgents: "no", guestScope: "window" }],
    ["memory saver, the idle time left to follow it", {}, pick("Memory saver", "maximum"), { ...MEMORY, memorySaver: "maximum" }],
    ["dev servers with a stored idle time", { sleepAfterMin: 30 }, flip("Keep dev servers awake"), { sleepAfterMin: 30, ...MEMORY, devServersAwake: true }],
    ["memory for tabs", { keepAwakeSites: ["a.example"] }, pick("Memory for tabs", "2048"), { ...MEMORY, keepAwakeSites: ["a.example"], tabBudgetMb: 2048 }],
    ["HTTPS upgrade", {}, flip("Upgrade to HTTPS"), { ...PRIVACY, httpsUpgrade: false }],
    ["blocking per profile", { blockingOffSites: ["news.example"] }, flip("Block in Work"), { ...PRIVACY, blockingOffSites: ["news.example"], blockingOffProfiles: ["work"] }],
    ["search engine", {}, pick("Search engine", "bing"), { searchEngine: "bing", searchKeywords: DEFAULT_KEYWORDS }],
    [
      "a keyword removed keeps the engine",
      { searchEngine: "kagi" },
      () => fireEvent.click(screen.getByRole("button", { name: `Remove ${DEFAULT_KEYWORDS[0]!.keyword}` })),
      { searchEngine: "kagi", searchKeywords: DEFAULT_KEYWORDS.slice(1) },
    ],
    ["a row of no group writes only its key", { saveHistory: false }, flip("Save browsing history"), { saveHistory: true }],
  ] as const)("%s", (_name, stored, act, written) => {
    store({ ...stored });
    render(<BrowserSettings />);
    act();
    expect(browser()).toEqual(written);
  });
});

describe("the search engine row", () => {
  it("holds the select and the custom field as its control", () => {
    render(<BrowserSettings />);
    const row = document.querySelector('[data-settings-row="search-with"]')!;
    expect(row.querySelector('select[aria-label="Search engine"]')).not.toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: "Search engine" }), { target: { value: "custom" } });
    expect(row.contains(screen.getByLabelText("Search URL"))).toBe(true);
  });
});
