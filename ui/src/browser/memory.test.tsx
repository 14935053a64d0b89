import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import BrowserSettings from "./BrowserSettings";
import { autoBudget, cpuCell, formatBytes, keepSiteAwake, memoryCell, memoryPrefsOf, memorySummary, memoryTooltip, siteMatches, sleepAfterOf, sleptWords, sortRows, splitSites, type MemoryReport, type MemoryRow } from "./memory";
import { useBrowser } from "./store";

beforeEach(() => resetSettingsForTests());
afterEach(cleanup);

const GB = 1_073_741_824;
const row = (r: Partial<MemoryRow>): MemoryRow => ({ id: "t", window: "main", state: "background", footprint: null, cpu: 0, ...r });

describe("memory preferences and figures", () => {
  it("normalises the stored preferences", () => {
    const cases: [unknown, Partial<ReturnType<typeof memoryPrefsOf>>, number | null][] = [
      [{ memorySaver: "Maximum" }, { memorySaver: "balanced" }, 240],
      [{ memorySaver: "maximum" }, { memorySaver: "maximum" }, 60],
      [{ sleepAfterMin: 0 }, { sleepAfterMin: undefined }, 240],
      [{ memorySaver: "maximum" }, { sleepAfterMin: undefined }, 60],
      [{ sleepAfterMin: 90 }, { sleepAfterMin: 90 }, 90],
      // Only null means never; a number above 0 is kept as stored, anything else is not set.
      [{ sleepAfterMin: -5 }, { sleepAfterMin: undefined }, 240],
      [{ sleepAfterMin: -5, memorySaver: "maximum" }, { sleepAfterMin: undefined }, 60],
      [{ sleepAfterMin: 1.5 }, { sleepAfterMin: 1.5 }, 1.5],
      [{ sleepAfterMin: "30" }, { sleepAfterMin: undefined }, 240],
      [{ sleepAfterMin: [30] }, { sleepAfterMin: undefined }, 240],
      [{ sleepAfterMin: null }, { sleepAfterMin: null }, null],
      [{ tabBudgetMb: 255 }, { tabBudgetMb: null }, 240],
      [{ tabBudgetMb: 256 }, { tabBudgetMb: 256 }, 240],
      [{ tabBudgetMb: 300.5 }, { tabBudgetMb: 300.5 }, 240],
      [{ tabBudgetMb: "4096" }, { tabBudgetMb: null }, 240],
      ["nonsense", { memorySaver: "balanced", memoryInTooltips: true, devServersAwake: false }, 240],
    ];
    for (const [stored, want, idle] of cases) {
      const p = memoryPrefsOf(stored);
      expect(p).toMatchObject(want);
      expect(sleepAfterOf(p)).toBe(idle);
    }
  });

  it("formats sizes, the automatic budget and the summary", () => {
    expect(formatBytes(0)).toBe("0 MB");
    expect(formatBytes(GB)).toBe("1.0 GB");
    expect(formatBytes(1_073_217_536)).toBe("1024 MB");
    expect(formatBytes(autoBudget(0))).toBe("2.4 GB");
    expect(autoBudget(8 * GB)).toBe(1.5 * GB);
    expect(autoBudget(64 * GB)).toBe(6 * GB);
    const MB = 1_048_576;
    const measured: MemoryReport = { tabs: [], browser: 300 * MB, apps: 0, kivo: 400 * MB, asleep: 2, freed: 0, pressure: "normal", budget: 0, ram: 0, at: 0 };
    expect(memorySummary(measured)).toBe("kivo 400 MB · tabs 300 MB · 2 sleeping · Memory pressure: normal");
    expect(memorySummary({ ...measured, apps: GB, asleep: 1, freed: 512 * MB })).toBe("kivo 400 MB · tabs 300 MB · web apps 1.0 GB · 1 sleeping (512 MB freed) · Memory pressure: normal");
    // The summary is made of the report's own totals: kivo and tabs always, even at 0, as on
    // this platform, where the report has no figures and sleeping tabs freed nothing it knows of.
    expect(memorySummary({ ...measured, browser: 0, kivo: 0 })).toBe("kivo 0 MB · tabs 0 MB · 2 sleeping · Memory pressure: normal");
    expect(memorySummary({ ...measured, asleep: 0, freed: 0 })).toBe("kivo 400 MB · tabs 300 MB · Memory pressure: normal");
  });

  it("orders rows, fills the cells and the tooltips", () => {
    const rows = [row({ id: "s1", state: "asleep", freed: 5e6 }), row({ id: "a", footprint: 10 }), row({ id: "s0", state: "asleep" }), row({ id: "b", footprint: 30 })];
    expect(sortRows(rows).map((r) => r.id)).toEqual(["b", "a", "s0", "s1"]);
    expect(memoryCell(row({}))).toBe("—");
    expect(memoryCell(row({ state: "asleep" }))).toBe("—");
    expect(cpuCell(row({}))).toBe("0.0 %");
    expect(cpuCell(row({ cpu: 12.4 }))).toBe("12 %");
    expect(cpuCell(row({ state: "asleep" }))).toBe("");
    expect(memoryTooltip(row({ state: "asleep" }))).toBe("Sleeping · opens where you left it");
    expect(memoryTooltip(row({ footprint: GB, shared: true, why: "playing audio" }))).toBe("Memory: 1.0 GB (shared with its pop-ups) · Kept awake: playing audio");
    expect(memoryTooltip(row({}))).toBeNull();
  });

  it("matches kept sites and switches one", () => {
    expect(siteMatches("mail.example.com.", ["https://Example.com/path"])).toBe(true);
    expect(siteMatches("example.com", ["*.example.com"])).toBe(false);
    expect(siteMatches("a.example.com", ["*.example.com"])).toBe(true);
    expect(keepSiteAwake(["example.com", "b.org"], "mail.example.com", false)).toEqual(["b.org"]);
    expect(keepSiteAwake(["example.com"], "mail.example.com", true)).toEqual(["example.com"]);
    expect(keepSiteAwake([], "x.org", true)).toEqual(["x.org"]);
    expect(splitSites("a.com, b.com\n\n c.com ")).toEqual(["a.com", "b.com", "c.com"]);
  });
});

describe("the report after sleeping several tabs", () => {
  it("counts what slept and what stayed awake", () => {
    const cases: [{ slept: number; kept: number }, string][] = [
      [{ slept: 0, kept: 0 }, "No tab went to sleep"],
      [{ slept: 0, kept: 2 }, "No tab went to sleep · 2 kept awake (in use)"],
      [{ slept: 1, kept: 0 }, "Put 1 tab to sleep"],
      [{ slept: 3, kept: 1 }, "Put 3 tabs to sleep · 1 kept awake (in use)"],
    ];
    for (const [r, words] of cases) expect(sleptWords(r)).toBe(words);
  });
});

describe("the Browser & links section", () => {
  const browser = () => useSettings.getState().settings.browser as Record<string, unknown>;

  it("writes the kept sites on leaving the field and changes only openIn of the links", () => {
    useSettings.setState({ settings: { ...useSettings.getState().settings, links: { openIn: "builtin", localhostIn: "system", useApps: false }, browser: { keepAwakeSites: "x.example" } } as never });
    render(<BrowserSettings />);
    const field = screen.getByLabelText("Always keep these sites awake");
    // Leaving the field writes what it shows, also without an edit: a value it cannot show goes.
    fireEvent.focus(field);
    fireEvent.blur(field);
    expect(browser().keepAwakeSites).toEqual([]);
    fireEvent.change(field, { target: { value: "a.com, b.com\n\nc.com" } });
    fireEvent.blur(field);
    expect(browser().keepAwakeSites).toEqual(["a.com", "b.com", "c.com"]);
    fireEvent.change(screen.getByLabelText("Open links in"), { target: { value: "system" } });
    expect(useSettings.getState().settings.links).toEqual({ openIn: "system", localhostIn: "system", useApps: false });
    fireEvent.change(screen.getByLabelText("Sleep tabs hidden for"), { target: { value: "never" } });
    expect(browser().sleepAfterMin).toBeNull();
  });

  it("writes the kept sites it shows on every blur, once, with no notice", async () => {
    const { shownToasts } = await import("../shell/stores/ui");
    const cases: [stored: unknown, shown: string, written: string[]][] = [
      [["a.example", " ", "", 5, null, "b.example"], "a.example\nb.example", ["a.example", "b.example"]],
      [["  c.example  "], "  c.example  ", ["c.example"]],
      ["x.example", "", []],
      [undefined, "", []],
      [["d.example"], "d.example", ["d.example"]],
    ];
    for (const [stored, shown, written] of cases) {
      resetSettingsForTests();
      useSettings.setState({ settings: { ...useSettings.getState().settings, browser: { keepAwakeSites: stored, devServersAwake: true } } as never });
      const { unmount } = render(<BrowserSettings />);
      const field = screen.getByLabelText("Always keep these sites awake") as HTMLTextAreaElement;
      expect(field.value).toBe(shown);
      const toastsBefore = shownToasts.length;
      let writes = 0;
      const stop = useSettings.subscribe((now, before) => {
        if (now.settings.browser !== before.settings.browser) writes++;
      });
      fireEvent.focus(field);
      fireEvent.blur(field);
      await new Promise((r) => setTimeout(r, 20));
      stop();
      expect(writes).toBe(1);
      expect(browser().keepAwakeSites).toEqual(written);
      // The other preferences stay as stored beside the written list.
      expect(browser().devServersAwake).toBe(true);
      expect(field.value).toBe(written.join("\n"));
      expect(shownToasts.length).toBe(toastsBefore);
      unmount();
    }
  });

  it("shows the idle time of a stored value the row cannot take as never", () => {
    const cases: [unknown, string, string][] = [
      [-5, "240", "4 hours"],
      [0, "240", "4 hours"],
      [1.5, "1.5", "1.5 minutes"],
      ["30", "240", "4 hours"],
      [null, "never", "Never"],
    ];
    for (const [stored, value, label] of cases) {
      useSettings.setState({ settings: { ...useSettings.getState().settings, browser: { sleepAfterMin: stored } } as never });
      const { unmount } = render(<BrowserSettings />);
      const select = screen.getByLabelText("Sleep tabs hidden for") as HTMLSelectElement;
      expect([select.value, select.selectedOptions[0]?.textContent]).toEqual([value, label]);
      unmount();
    }
  });

  it("offers no deletion of the only profile", () => {
    useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }], defaultProfile: "default" });
    render(<BrowserSettings />);
    expect((screen.getByRole("button", { name: "Delete Default" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("switch", { name: "Block in Default" })).toBeNull();
  });
});
