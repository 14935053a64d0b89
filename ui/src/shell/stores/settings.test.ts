import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend, type MemoryBackend } from "../preview";
import { applyRecentOps, mergeSettings, resetSettingsForTests, toStored, useSettings } from "./settings";
import { resetToasts, useUi } from "./ui";
import { isWindowLabel } from "./windowLabels";

// Which labels are open windows is the back end's answer; each test gives its own.
vi.mock("./windowLabels", () => ({ isWindowLabel: vi.fn(async () => false) }));
const windowLabel = vi.mocked(isWindowLabel);

// The facade keeps the first back end for the life of the page, so the file shares one.
const mem: MemoryBackend = createMemoryBackend({}, { label: "a" });
setPreviewFactory(() => mem);

beforeEach(() => {
  vi.useFakeTimers();
  resetSettingsForTests();
  resetToasts();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("mergeSettings", () => {
  const cases: [string, Record<string, unknown>, (s: ReturnType<typeof mergeSettings>) => unknown, unknown][] = [
    ["pinch speed that is not a number", { zoom: { pinchSpeed: "fast" } }, (s) => s.zoom.pinchSpeed, 0.25],
    ["missing pinch speed", { zoom: {} }, (s) => s.zoom.pinchSpeed, 1],
    ["pinch speed above the range", { zoom: { pinchSpeed: 5 } }, (s) => s.zoom.pinchSpeed, 3],
    ["zoom step below the range", { zoom: { step: 1 } }, (s) => s.zoom.step, 1.05],
    ["terminal notifications off", { terminalNotifications: false }, (s) => s.terminalNotifications, "off"],
    ["unknown notification level", { terminalNotifications: "loud" }, (s) => s.terminalNotifications, "all"],
    ["unknown theme", { theme: "blue" }, (s) => s.theme, "system"],
    ["dock keeps settings visible", { dock: { hidden: ["settings", "git"] } }, (s) => s.dock, { hidden: ["git"] }],
    ["dock drops a 64-character id", { dock: { order: ["x".repeat(64), "files", "files"] } }, (s) => s.dock, { order: ["files"] }],
    ["recent projects come from the stored name", { recentWorkspaces: ["/a", 3, "/b"] }, (s) => s.recentProjects, ["/a", "/b"]],
    ["recent projects are read as stored, however many", { recentWorkspaces: Array.from({ length: 14 }, (_, i) => `/p${i}`) }, (s) => [s.recentProjects.length, s.recentProjects.at(-1)], [14, "/p13"]],
    ["a known editor is kept", { editor: "zed" }, (s) => s.editor, "zed"],
    ["an unknown editor reads as automatic", { editor: "vim" }, (s) => s.editor, "auto"],
    ["stored-only keys stay out", { recentWorkspaces: [], ai: 1, secretsVersion: 2, links: { openIn: "system" } }, (s) => [s.ai, s.secretsVersion, s.links], [undefined, undefined, { openIn: "system" }]],
    ["viewer modes keep valid values", { viewerModes: { a: "split", b: "weird" } }, (s) => s.viewerModes, { a: "split" }],
    ["updates default", {}, (s) => s.updates, { autoDownload: true, channel: "stable" }],
    ["stage default", { stage: { centerFocused: "yes" } }, (s) => s.stage, { newWindowMode: "fit", modifier: "alt", centerFocused: false }],
    ["muted pull requests keep the last 500 strings", { pullsMuted: [...Array.from({ length: 502 }, (_, i) => `p${i}`), 7] }, (s) => [s.pullsMuted?.length, s.pullsMuted?.[0]], [500, "p2"]],
  ];
  it.each(cases)("%s", (_name, stored, pick, want) => {
    expect(pick(mergeSettings(stored))).toEqual(want);
  });

  it("stores recent projects under their stored name", () => {
    expect(toStored({ recentProjects: ["/x"], theme: "dark" })).toEqual({ recentWorkspaces: ["/x"], theme: "dark" });
  });
});

describe("recent projects", () => {
  it("keeps twelve, newest first, and moves an existing one to the front", () => {
    const list = Array.from({ length: 12 }, (_, i) => `/p${i}`);
    expect(applyRecentOps(list, [{ path: "/new", add: true }])).toEqual(["/new", ...list.slice(0, 11)]);
    expect(applyRecentOps(list, [{ path: "/p5", add: true }])[0]).toBe("/p5");
    expect(applyRecentOps(list, [{ path: "/p5", add: true }])).toHaveLength(12);
    expect(applyRecentOps(list, [{ path: "/p0", add: false }])).toHaveLength(11);
  });
});

describe("useSettings", () => {
  it("saves changes as one top-level patch 250 ms after the last one", async () => {
    await useSettings.getState().load();
    const patch = vi.spyOn(mem, "settingsPatch");
    useSettings.getState().update({ theme: "light" });
    await vi.advanceTimersByTimeAsync(200);
    useSettings.getState().update({ snapToGrid: false });
    await vi.advanceTimersByTimeAsync(200);
    expect(patch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(60);
    expect(patch).toHaveBeenCalledTimes(1);
    expect(patch.mock.calls[0]![0]).toEqual({ theme: "light", snapToGrid: false });
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("ignores the echo of its own save", async () => {
    await useSettings.getState().load();
    useSettings.getState().update({ theme: "dark" });
    await useSettings.getState().flush();
    const before = useSettings.getState().settings;
    await mem.settingsPatch({ theme: "light" }); // the same window label: an echo
    expect(useSettings.getState().settings).toBe(before);
  });

  it("merges another window's change with its own unsaved keys, and its recent-list operations", async () => {
    const sub = vi.spyOn(mem, "onSettingsChanged");
    await useSettings.getState().load();
    const deliver = sub.mock.calls[0]![0];
    useSettings.getState().update({ snapToGrid: false });
    useSettings.getState().addRecent("/mine");
    deliver({ theme: "light", snapToGrid: true, recentWorkspaces: ["/theirs"] }, "b", null);
    const s = useSettings.getState().settings;
    expect(s.theme).toBe("light");
    expect(s.snapToGrid).toBe(false);
    expect(s.recentProjects).toEqual(["/mine", "/theirs"]);
    expect(document.documentElement.dataset.theme).toBe("light");
    const patch = vi.spyOn(mem, "settingsPatch");
    await useSettings.getState().flush();
    expect(patch.mock.calls[0]![0]).toEqual({ snapToGrid: false, recentWorkspaces: ["/mine", "/theirs"] });
  });

  it("keeps a change made while the document is still being read", async () => {
    let answer!: (doc: unknown) => void;
    vi.spyOn(mem, "settingsLoad").mockReturnValueOnce(new Promise((r) => { answer = r; }) as never);
    const loading = useSettings.getState().load();
    useSettings.getState().update({ snapToGrid: false });
    answer({ snapToGrid: true, theme: "light" });
    await loading;
    const s = useSettings.getState().settings;
    expect(s.snapToGrid).toBe(false);
    expect(s.theme).toBe("light");
    const patch = vi.spyOn(mem, "settingsPatch");
    await useSettings.getState().flush();
    expect(patch.mock.calls[0]![0]).toEqual({ snapToGrid: false });
  });

  it("saves everything again when the back end set a damaged file aside", async () => {
    const sub = vi.spyOn(mem, "onSettingsChanged");
    await useSettings.getState().load();
    const patch = vi.spyOn(mem, "settingsPatch");
    sub.mock.calls[0]![0]({}, "a", "settings.corrupt-1.json");
    expect(useUi.getState().toasts.at(-1)?.message).toBe(
      "settings.json couldn't be read, so kivo kept it as settings.corrupt-1.json and saved your settings in a new one.",
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(patch).toHaveBeenCalledTimes(1);
    const s = useSettings.getState().settings;
    expect(patch.mock.calls[0]![0]).toMatchObject({ theme: s.theme, snapToGrid: s.snapToGrid, editor: s.editor });
  });

  // The browser's per-site switch writes with its own origin, which no window has: when that
  // write set a damaged file aside, the fresh file holds only the browser object.
  it("saves everything again, the change included, when a change no window made set the file aside", async () => {
    const sub = vi.spyOn(mem, "onSettingsChanged");
    await useSettings.getState().load();
    useSettings.getState().update({ theme: "dark", snapToGrid: false });
    await useSettings.getState().flush();
    const patch = vi.spyOn(mem, "settingsPatch");
    windowLabel.mockResolvedValueOnce(false);
    const browser = { blockingOffSites: ["example.com"] };
    sub.mock.calls[0]![0]({ browser }, "browser", "settings.corrupt-2.json");
    await vi.advanceTimersByTimeAsync(0);
    expect(windowLabel).toHaveBeenLastCalledWith("browser");
    expect(useUi.getState().toasts.at(-1)?.message).toBe(
      "settings.json couldn't be read, so kivo kept it as settings.corrupt-2.json and saved your settings in a new one.",
    );
    const s = useSettings.getState().settings;
    expect([s.theme, s.snapToGrid, s.browser]).toEqual(["dark", false, browser]);
    expect(patch).toHaveBeenCalledTimes(1);
    expect(patch.mock.calls[0]![0]).toMatchObject({ theme: "dark", snapToGrid: false, browser, editor: "auto" });
  });

  it("takes another window's recovered document, and applies a later change only after it", async () => {
    const sub = vi.spyOn(mem, "onSettingsChanged");
    await useSettings.getState().load();
    const patch = vi.spyOn(mem, "settingsPatch");
    let answer!: (v: boolean) => void;
    windowLabel.mockReturnValueOnce(new Promise((r) => (answer = r)));
    sub.mock.calls[0]![0]({ pullsFilesView: "tree" }, "b", "settings.corrupt-3.json");
    sub.mock.calls[0]![0]({ pullsDetails: true }, "b", null);
    expect(useSettings.getState().settings.pullsDetails).toBe(false);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    const s = useSettings.getState().settings;
    expect([s.pullsDetails, s.pullsFilesView]).toEqual([true, "list"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(patch).not.toHaveBeenCalled();
    expect(useUi.getState().toasts).toEqual([]);
  });

  it("a window whose read failed takes a recovered document as it comes", async () => {
    vi.spyOn(mem, "settingsLoad").mockRejectedValueOnce(new Error("settings.json is corrupt"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const sub = vi.spyOn(mem, "onSettingsChanged");
    await useSettings.getState().load();
    const patch = vi.spyOn(mem, "settingsPatch");
    sub.mock.calls[0]![0]({ browser: { blockingOffSites: ["a.org"] } }, "browser", "settings.corrupt-4.json");
    await vi.advanceTimersByTimeAsync(1000);
    expect(useSettings.getState().settings.browser).toEqual({ blockingOffSites: ["a.org"] });
    expect(patch).not.toHaveBeenCalled();
  });

  it("shows the failure and keeps the keys for the next save", async () => {
    await useSettings.getState().load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const patch = vi.spyOn(mem, "settingsPatch").mockRejectedValueOnce(new Error("Permission denied (os error 13)"));
    useSettings.getState().update({ editor: "vim" });
    const failure = await useSettings.getState().flush();
    expect(failure).toBe("Permission denied (os error 13)");
    expect(useUi.getState().toasts.at(-1)?.message).toBe(
      "Couldn't save settings: Permission denied (os error 13). kivo can't write to its data folder: check that folder's permissions, then restart kivo.",
    );
    expect(useSettings.getState().settings.editor).toBe("vim");
    expect(await useSettings.getState().flush()).toBeNull();
    expect(patch.mock.calls.at(-1)![0]).toEqual({ editor: "vim" });
  });

  it("every failed save shows its own notice, and a later save that goes through leaves them up", async () => {
    await useSettings.getState().load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const patch = vi.spyOn(mem, "settingsPatch");
    const shown = () => useUi.getState().toasts.map((t) => [t.kind, t.message]);
    patch.mockRejectedValueOnce(new Error("disk full"));
    useSettings.getState().update({ editor: "zed" });
    await useSettings.getState().flush();
    patch.mockRejectedValueOnce(new Error("disk still full"));
    useSettings.getState().update({ snapToGrid: false });
    await useSettings.getState().flush();
    const failures = [
      ["error", "Couldn't save settings: disk full."],
      ["error", "Couldn't save settings: disk still full."],
    ];
    expect(shown()).toEqual(failures);
    // The retry writes the failed keys; the notices end by their own timers or by the user.
    expect(await useSettings.getState().flush()).toBeNull();
    expect(patch.mock.calls.at(-1)![0]).toEqual(expect.objectContaining({ editor: "zed", snapToGrid: false }));
    expect(shown()).toEqual(failures);
  });

  const loadFailures: [string, string][] = [
    ["settings.json is corrupt", "kivo couldn't read settings.json (settings.json is corrupt), so it uses the default settings. Your next change saves a new file; the damaged one is kept beside it."],
    ["disk on fire", "Couldn't read settings: disk on fire."],
  ];
  it.each(loadFailures)("a load failing with %j falls back to the defaults", async (text, notice) => {
    vi.spyOn(mem, "settingsLoad").mockRejectedValueOnce(new Error(text));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await useSettings.getState().load();
    expect(useSettings.getState().loaded).toBe(true);
    expect(useSettings.getState().settings.theme).toBe("system");
    expect(useUi.getState().toasts.at(-1)?.message).toBe(notice);
  });
});
