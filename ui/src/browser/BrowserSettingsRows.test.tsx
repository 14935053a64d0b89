import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { BlockingRows, ExtensionRows, blockingLine } from "./BrowserSettingsRows";
import { createNativeApi, setBrowserApi } from "./api";
import { useBrowser } from "./store";

const list = (over: Partial<{ id: string; title: string; rules: number; ready: boolean; updatedAt: number | null; error: string | null }>) => ({
  id: "easylist",
  title: "EasyList",
  rules: 0,
  ready: false,
  updatedAt: null,
  error: null,
  ...over,
});
const report = (over: Record<string, unknown> = {}) => ({ available: true, on: true, state: "ready", rules: 0, lists: [] as ReturnType<typeof list>[], offSites: [], ...over });

describe("the blocking status line", () => {
  const now = Date.now();
  it.each([
    ["no report yet", null, "Filter lists load with the browser."],
    ["not available here", report({ available: false, on: true }), "Not available on this system yet."],
    ["switched off", report({ on: false }), "Off."],
    ["nothing ready", report({ lists: [list({})] }), "Loading the lists…"],
    [
      "ready lists with their rules and the latest update",
      report({ rules: 123456, lists: [list({ ready: true, updatedAt: now - 3 * 3600_000 }), list({ id: "easyprivacy", title: "EasyPrivacy", ready: true, updatedAt: now - 90 * 60_000 })] }),
      "EasyList, EasyPrivacy · 123,456 rules · updated 2 hours ago",
    ],
    ["one hour", report({ lists: [list({ ready: true, updatedAt: now - 3600_000 })] }), "EasyList · updated 1 hour ago"],
    ["minutes", report({ lists: [list({ ready: true, updatedAt: now - 5 * 60_000 })] }), "EasyList · updated 5 min ago"],
    ["days", report({ lists: [list({ ready: true, updatedAt: now - 72 * 3600_000 })] }), "EasyList · updated 3 days ago"],
    ["updating, and the first failed list", report({ state: "updating", lists: [list({ ready: true }), list({ id: "easyprivacy", title: "EasyPrivacy", error: "offline" })] }), "EasyList · updating… — EasyPrivacy: offline"],
  ])("%s", (_name, status, line) => {
    expect(blockingLine(status as never)).toBe(line);
  });
});

describe("the Privacy rows where blocking is not available", () => {
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    resetSettingsForTests();
    useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }], defaultProfile: "default" });
    setBrowserApi(createNativeApi());
    shell = installFakeShell({
      answer: (cmd, args) => {
        if (cmd !== "browser_blocking") return null;
        if (args.op.op === "status") return report({ available: false, offSites: ["news.example"] });
        return { on: true, reloadedTabs: [], site: args.op.site, status: report({ available: false }) };
      },
    });
  });
  afterEach(() => {
    cleanup();
    removeFakeShell();
    setBrowserApi(null);
  });

  it("says so, shows and writes the stored choice, and still lists the sites switched off so they can be reset", async () => {
    useSettings.getState().update({ browser: { blockingOffSites: ["news.example"] } } as never);
    render(<BlockingRows />);
    await waitFor(() => expect(screen.getByText("Not available on this system yet.")).toBeTruthy());
    const toggle = screen.getByRole("switch", { name: "Block trackers and ads" }) as HTMLButtonElement;
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(toggle.disabled).toBe(false);
    expect(screen.queryByRole("button", { name: "Update now" })).toBeNull();
    expect(screen.getByText("Blocking is off on these sites and their subdomains.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Turn blocking back on for news.example" }));
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "browser_blocking" && (c.args as { op: { op: string } }).op.op === "site")).toBe(true));
    expect(shell.calls.find((c) => (c.args as { op?: { op: string } }).op?.op === "site")!.args).toEqual({ op: { op: "site", site: "news.example", on: true, tab: null } });
  });

  it("turns the switch off and on again, writing blockTrackers each time; the site row goes with it", async () => {
    render(<BlockingRows />);
    await waitFor(() => expect(screen.getByText("Not available on this system yet.")).toBeTruthy());
    const toggle = () => screen.getByRole("switch", { name: "Block trackers and ads" });
    fireEvent.click(toggle());
    const stored = () => (useSettings.getState().settings.browser as { blockTrackers?: boolean }).blockTrackers;
    expect(stored()).toBe(false);
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByText("Turned off for these sites")).toBeNull();
    fireEvent.click(toggle());
    expect(stored()).toBe(true);
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Turned off for these sites")).toBeTruthy();
  });
});

describe("switching blocking for a site by the settings alone", () => {
  it("outside the desktop app, the reset button patches the list itself", async () => {
    resetSettingsForTests();
    useSettings.getState().update({ browser: { blockingOffSites: ["news.example", "b.org"] } } as never);
    render(<BlockingRows />);
    fireEvent.click(await screen.findByRole("button", { name: "Turn blocking back on for news.example" }));
    await waitFor(() => expect((useSettings.getState().settings.browser as { blockingOffSites?: string[] }).blockingOffSites).toEqual(["b.org"]));
    cleanup();
  });
});

describe("the Extensions part", () => {
  const item = { id: "e1", path: "/home/me/ext", name: "Dark Reader", version: "4.9", enabled: true, sites: ["<all_urls>"], limits: [], loaded: false, error: null };
  const show = async (view: { supported: boolean; reason: string | null }) => {
    setBrowserApi(createNativeApi());
    const shell = installFakeShell({ answer: (cmd) => (cmd === "browser_extensions" ? { ...view, items: [item] } : null) });
    render(<ExtensionRows />);
    // The part follows the browser's extension changes from when it is shown.
    await waitFor(() => expect(shell.listenerCount()).toBe(1));
  };
  afterEach(() => {
    cleanup();
    removeFakeShell();
    setBrowserApi(null);
  });

  it("without support shows only the browser's reason, not the stored extensions", async () => {
    await show({ supported: false, reason: "Extensions are not available on Linux in this version of kivo." });
    expect(await screen.findByText("Extensions are not available on Linux in this version of kivo.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Extensions" })).toBeTruthy();
    expect(document.querySelector("[data-extension-row]")).toBeNull();
    expect(screen.queryByText("Dark Reader 4.9")).toBeNull();
  });

  it("with support lists each extension with its switch and status", async () => {
    await show({ supported: true, reason: null });
    expect(await screen.findByRole("switch", { name: "Turn Dark Reader on" })).toBeTruthy();
    expect(screen.getByText("Runs in the next tab you open")).toBeTruthy();
    expect(document.querySelector("[data-extensions-reason]")).toBeNull();
  });
});

describe("the tracker blocking hint", () => {
  it("names where blocking works, its lists and the shield, and promises no download of the lists", () => {
    resetSettingsForTests();
    render(<BlockingRows />);
    const hint = document.querySelector('[data-settings-row="block-trackers"]')!.textContent!;
    expect(hint).toContain(
      "Works in Browser tabs, not in web apps: the EasyList and EasyPrivacy lists, plus kivo's own list that works offline. A site that breaks is turned off from the shield in the address bar.",
    );
    // No list is fetched here, so the hint tells of no download and no refresh.
    expect(hint).not.toMatch(/download|refresh|publisher/i);
    cleanup();
  });
});
