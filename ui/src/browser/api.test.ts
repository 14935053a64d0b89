import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";
import { useSettings } from "../shell/stores/settings";
import { blockingCommand, bookmarksCommand, createNativeApi, createPreviewApi, setBrowserApi, type BrowserApi, type TabInfo } from "./api";

describe("the desktop client", () => {
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "browser_tab_print") throw "no tab t9";
        return null;
      },
    });
    setBrowserApi(createNativeApi());
  });
  afterEach(() => {
    setBrowserApi(null);
    removeFakeShell();
  });

  const box = { x: 1, y: 2, w: 3, h: 4 };
  const cases: [string, (api: BrowserApi) => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
    ["move", (a) => a.move(["t1", "t2"], "w2"), "browser_tabs_move", { ids: ["t1", "t2"], window: "w2" }],
    ["thumbnail", (a) => a.thumbnail("t1"), "browser_thumbnail", { id: "t1", width: null }],
    ["thumbnail with a width", (a) => a.thumbnail("t1", 240), "browser_thumbnail", { id: "t1", width: 240 }],
    ["profileAdd", (a) => a.profileAdd("Work"), "browser_profile_add", { name: "Work", color: null }],
    ["profileAdd with a colour", (a) => a.profileAdd("Work", "#abcdef"), "browser_profile_add", { name: "Work", color: "#abcdef" }],
    ["profileRename", (a) => a.profileRename("p2", "Home"), "browser_profile_rename", { id: "p2", name: "Home" }],
    ["profileDefault", (a) => a.profileDefault("p2"), "browser_profile_default", { id: "p2" }],
    ["profileRemove", (a) => a.profileRemove("p2"), "browser_profile_remove", { id: "p2" }],
    ["agent", (a) => a.agent({ action: "tabs" }), "browser_agent", { args: { action: { action: "tabs" }, by: "Agent" } }],
    [
      "agent for the user with agreed files",
      (a) => a.agent({ action: "upload" }, "Claude", { user: true, agreed: ["/tmp/a"] }),
      "browser_agent",
      { args: { action: { action: "upload" }, by: "Claude", user: true, agreed: ["/tmp/a"] } },
    ],
    ["agent with nothing agreed", (a) => a.agent("tabs", "Claude", { user: false, agreed: [] }), "browser_agent", { args: { action: "tabs", by: "Claude" } }],
    ["permissions", (a) => a.permissions({ kind: "clean" }), "browser_permissions", { session: { kind: "clean" } }],
    ["permissionsReset", (a) => a.permissionsReset({ kind: "profile", id: "default" }), "browser_permissions_reset", { session: { kind: "profile", id: "default" } }],
    ["bookmarkletRun", (a) => a.bookmarkletRun("b1", "t1"), "browser_bookmarklet_run", { id: "b1", tab: "t1" }],
    ["reader", (a) => a.reader("t1"), "browser_tab_reader", { id: "t1" }],
    ["readerImages", (a) => a.readerImages("t1", ["https://a.example/x.png"]), "browser_tab_reader_images", { id: "t1", urls: ["https://a.example/x.png"] }],
    ["share", (a) => a.share("t1", box), "browser_share", { id: "t1", anchor: box }],
    ["pickColor", (a) => a.pickColor(), "browser_pick_color", undefined],
    ["sleep", (a) => a.sleep("t1"), "browser_tab_sleep", { id: "t1" }],
    ["wake", (a) => a.wake("t1"), "browser_tab_wake", { id: "t1" }],
    ["restart", (a) => a.restart("t1"), "browser_tab_restart", { id: "t1" }],
    ["keepAwake", (a) => a.keepAwake("t1", true), "browser_tab_keep_awake", { id: "t1", on: true }],
    ["pin", (a) => a.pin("t1", false), "browser_tab_pin", { id: "t1", on: false }],
    ["endEmulation", (a) => a.endEmulation("t1"), "browser_tab_emulation_reset", { id: "t1" }],
    ["emulate", (a) => a.emulate("t1", { offline: true }), "browser_tab_emulate", { id: "t1", change: { offline: true } }],
    ["savePage", (a) => a.savePage("t1", "pdf"), "browser_tab_save", { id: "t1", format: "pdf" }],
    ["saveAs", (a) => a.saveAs("t1", "html"), "browser_tab_save_as", { id: "t1", format: "html" }],
    ["screenshot", (a) => a.screenshot("t1", "full", "clipboard"), "browser_tab_screenshot", { id: "t1", what: "full", to: "clipboard" }],
    ["pickCancel", (a) => a.pickCancel("t1"), "browser_tab_pick_cancel", { id: "t1" }],
    ["answerPasskey", (a) => a.answerPasskey("t1", true), "browser_passkey_answer", { id: "t1", open: true }],
    ["extensions", (a) => a.extensions(), "browser_extensions", undefined],
    ["extensionAdd", (a) => a.extensionAdd("/home/u/ext"), "browser_extension_add", { path: "/home/u/ext" }],
    ["extensionEnable", (a) => a.extensionEnable("e1", false), "browser_extension_enable", { id: "e1", on: false }],
    ["extensionRemove", (a) => a.extensionRemove("e1"), "browser_extension_remove", { id: "e1" }],
    ["memory", (a) => a.memory(), "browser_memory", undefined],
    ["memoryWatch", (a) => a.memoryWatch(true), "browser_memory_watch", { on: true }],
    ["history", (a) => a.history("default", { text: "x", limit: 5 }), "browser_history", { profile: "default", query: { text: "x", limit: 5 } }],
    ["historySuggest", (a) => a.historySuggest("default", "ex"), "browser_history_suggest", { profile: "default", input: "ex", limit: null }],
    ["historyDelete", (a) => a.historyDelete(null, { site: "a.example" }), "browser_history_delete", { profile: null, removal: { site: "a.example" } }],
    ["historyRestore", (a) => a.historyRestore("default", []), "browser_history_restore", { profile: "default", entries: [] }],
    ["takeover", (a) => a.takeover("t1", true), "browser_agent_takeover", { id: "t1", paused: true }],
    ["handoffAnswer", (a) => a.handoffAnswer("t1", false), "browser_agent_handoff", { id: "t1", done: false }],
    ["close without a place", (a) => a.close("t1"), "browser_tab_close", { id: "t1", place: null }],
    [
      "show, visible, never with a reason",
      (a) => a.show("t1", box, true, false, null, null, [], "covered"),
      "browser_tab_show",
      { args: { id: "t1", x: 1, y: 2, w: 3, h: 4, visible: true, focus: false, clip: null } },
    ],
    [
      "show, hidden, with its reason and holes",
      (a) => a.show("t1", null, false, false, null, null, [[1, 2, 3, 4, 5]], "covered"),
      "browser_tab_show",
      { args: { id: "t1", x: null, y: null, w: null, h: null, visible: false, focus: false, clip: null, holes: [[1, 2, 3, 4, 5]], reason: "covered" } },
    ],
    ["mute", (a) => a.mute("t1", { camera: true }), "browser_tab_mute", { id: "t1", audio: null, camera: true, microphone: null }],
    ["bookmarks", () => bookmarksCommand({ op: "tree" }), "browser_bookmarks", { op: { op: "tree" } }],
    ["blocking", () => blockingCommand({ op: "update" }), "browser_blocking", { op: { op: "update" } }],
  ];

  it.each(cases)("%s sends its command and argument object", async (_name, run, command, args) => {
    await run(createNativeApi());
    expect(shell.calls.at(-1)).toEqual({ cmd: command, args });
  });

  it("rejects with the back end's own words", async () => {
    await expect(createNativeApi().print("t9")).rejects.toThrow("no tab t9");
    expect(shell.calls.at(-1)).toEqual({ cmd: "browser_tab_print", args: { id: "t9" } });
  });
});

describe("the browser preview", () => {
  afterEach(() => useSettings.setState({ settings: { ...useSettings.getState().settings, browser: undefined } as never }));

  it("reads typed text with the search keywords and the chosen engine", async () => {
    const api = createPreviewApi();
    const t = await api.open("gh kivo desktop");
    expect(t.url).toBe("https://github.com/search?q=kivo+desktop");
    expect(await api.inputIsSearch("gh kivo")).toBe(false);
    expect(await api.inputIsSearch("gh")).toBe(true);
    // A scheme is letters and a colon at the start: "c++:" is none, so that text is a search.
    expect(await api.inputIsSearch("c++: tips")).toBe(true);
    expect(await api.inputIsSearch("mailto:x")).toBe(false);
    // A keyword alone is a search for that word.
    expect(await api.navigate(t.id, "gh")).toBe("https://duckduckgo.com/?q=gh");
    const cases: [Record<string, unknown>, string][] = [
      [{ searchEngine: "bing" }, "https://www.bing.com/search?q=two+words"],
      [{ searchEngine: "custom", searchCustom: "https://s.example/find?w=%s&x=%s" }, "https://s.example/find?w=two+words&x=%s"],
      [{ searchEngine: "custom", searchCustom: "https://s.example/find" }, "https://duckduckgo.com/?q=two+words"],
      [{ searchEngine: "nowhere" }, "https://duckduckgo.com/?q=two+words"],
    ];
    for (const [browser, want] of cases) {
      useSettings.setState({ settings: { ...useSettings.getState().settings, browser } as never });
      expect(await api.navigate(t.id, "two words")).toBe(want);
    }
    useSettings.setState({ settings: { ...useSettings.getState().settings, browser: { searchKeywords: [{ keyword: "w", name: "Wiki", url: "https://w.example/?s=%s" }] } } as never });
    expect(await api.navigate(t.id, "w a&b")).toBe("https://w.example/?s=a%26b");
    expect(await api.navigate(t.id, "gh kivo")).toBe("https://duckduckgo.com/?q=gh+kivo");
  });

  const events = async (api: BrowserApi, name: string) => {
    const seen: unknown[] = [];
    await api.on(name, (p) => seen.push(p));
    return seen;
  };

  it("adds profiles with ids from the shared counter and colours by their count, within the limits", async () => {
    const api = createPreviewApi();
    const seen = await events(api, "browser:profiles");
    const tab = await api.open("a.example");
    expect(tab.id).toBe("bt1");
    expect(await api.profileAdd("  Work  ")).toEqual({ id: "p2", name: "Work", color: "#e8833a" });
    expect(await api.profileAdd("Home", "#ABCDEF")).toEqual({ id: "p3", name: "Home", color: "#abcdef" });
    expect(seen).toHaveLength(2);
    await expect(api.profileAdd("   ")).rejects.toThrow("a profile needs a name");
    for (let i = 3; i < 16; i++) await api.profileAdd(`P${i}`);
    await expect(api.profileAdd("One more")).rejects.toThrow("at most 16 profiles");
    expect((await api.state()).profiles).toHaveLength(16);
  });

  it("renames, makes default and removes profiles, closing the removed one's tabs", async () => {
    const api = createPreviewApi();
    const closed = await events(api, "browser:tab-closed");
    const work = await api.profileAdd("Work");
    // A rename takes the name as given: the preview leaves the name rules to the back end.
    await api.profileRename(work.id, " Office ");
    await api.profileDefault(work.id);
    const t = await api.open("a.example");
    expect(t.session).toEqual({ kind: "profile", id: work.id });
    let state = await api.state();
    expect(state.defaultProfile).toBe(work.id);
    expect(state.profiles.map((p) => p.name)).toEqual(["Default", " Office "]);
    await api.profileRemove(work.id);
    state = await api.state();
    expect(state.defaultProfile).toBe("default");
    expect(state.tabs).toEqual([]);
    expect(closed).toEqual([{ id: t.id }]);
    await expect(api.profileRemove("default")).rejects.toThrow("the last profile cannot be deleted");
  });

  it("takes a profile id it does not hold without a refusal: a rename or a removal changes nothing, the default is the id given", async () => {
    const api = createPreviewApi();
    const seen = await events(api, "browser:profiles");
    const work = await api.profileAdd("Work");
    const t = await api.open("a.example", { kind: "profile", id: work.id });
    await api.profileRename("ghost", "Ghost");
    await api.profileRemove("ghost");
    let state = await api.state();
    expect(state.profiles.map((p) => [p.id, p.name])).toEqual([["default", "Default"], [work.id, "Work"]]);
    expect(state.tabs.map((x) => x.id)).toEqual([t.id]);
    await api.profileDefault("ghost");
    state = await api.state();
    expect(state.defaultProfile).toBe("ghost");
    // Each call tells the profiles again, as the add did.
    expect(seen).toHaveLength(4);
  });

  it("remembers visits of profile tabs only, and finds them by words and time", async () => {
    // Each visit gets a clock of its own, so newest-first has one answer.
    vi.useFakeTimers({ toFake: ["Date"] });
    let clock = Date.UTC(2026, 0, 1);
    const tick = () => vi.setSystemTime((clock += 1000));
    const api = createPreviewApi();
    tick();
    const t = await api.open("https://a.example/one");
    tick();
    await api.navigate(t.id, "b.example/two");
    tick();
    await api.navigate(t.id, "https://a.example/one");
    const clean = await api.open("https://secret.example", { kind: "clean" });
    await api.navigate(clean.id, "https://secret.example/more");
    const all = await api.history("default", {});
    expect(all.profile).toBe("default");
    expect(all.visits.map((v) => v.url)).toEqual(["https://a.example/one", "https://b.example/two", "https://a.example/one"]);
    expect(all.visits[0]!.visits).toBe(2);
    expect(all.visits.every((v, i) => i === 0 || all.visits[i - 1]!.at >= v.at)).toBe(true);
    const found = await api.history("default", { text: "B.EXAMPLE two" });
    expect(found.visits.map((v) => v.url)).toEqual(["https://b.example/two"]);
    expect((await api.history("default", { text: "nowhere" })).visits).toEqual([]);
    const page = await api.history("default", { limit: 1 });
    expect(page.visits).toHaveLength(1);
    expect(page.more).toBe(true);
    expect((await api.history("default", { from: clock })).visits.map((v) => v.at)).toEqual([clock]);
    expect((await api.history("default", { to: clock })).visits.map((v) => v.url)).toEqual(["https://b.example/two", "https://a.example/one"]);
    vi.useRealTimers();
  });

  it("does not record reused, restored or duplicated tabs as visits", async () => {
    const api = createPreviewApi();
    const t = await api.open("https://a.example/");
    await api.open("https://a.example/", null, "user", { duplicateOf: t.id });
    await api.open("https://a.example/", null, "user", { restoreFrom: "c1" });
    await api.open("https://a.example/", null, "user", { reuseId: t.id });
    expect((await api.history("default", {})).visits).toHaveLength(1);
  });

  it("suggests from history, completing inline what was typed", async () => {
    const api = createPreviewApi();
    const t = await api.open("https://www.example.com/docs/intro");
    await api.navigate(t.id, "https://www.example.com/docs/intro");
    await api.navigate(t.id, "https://other.example/example");
    expect(await api.historySuggest("default", "")).toEqual({ inline: null, items: [] });
    const byHost = await api.historySuggest("default", "exa");
    expect(byHost.inline).toEqual({ text: "example.com/", url: "https://www.example.com/" });
    expect(byHost.items.map((i) => i.url)).toEqual(["https://www.example.com/docs/intro", "https://other.example/example"]);
    expect((await api.historySuggest("default", "example.com/do")).inline).toEqual({ text: "example.com/docs/intro", url: "https://www.example.com/docs/intro" });
    expect((await api.historySuggest("default", "https://www")).inline).toBeNull();
    expect((await api.historySuggest("default", "exa", 1)).items).toHaveLength(1);
    // An item is the whole history entry, its visit times too.
    expect(byHost.items[0].times?.length).toBeGreaterThan(0);
  });

  it("deletes history by address, site, time or all, announcing it, and restores what went", async () => {
    const api = createPreviewApi();
    const seen = await events(api, "browser:history");
    const t = await api.open("https://a.example/");
    for (const u of ["https://www.b.example/", "https://sub.b.example/x", "https://notb.example/", "https://c.example/"]) await api.navigate(t.id, u);
    const urls = async () => (await api.history("default", {})).visits.map((v) => v.url).sort();

    const none = await api.historyDelete("default", { urls: ["https://never.example/"] });
    expect(none).toEqual({ profile: "default", removed: 0, entries: [] });
    expect(seen).toEqual([]);

    const site = await api.historyDelete("default", { site: "www.b.example" });
    expect(site.removed).toBe(2);
    expect(await urls()).toEqual(["https://a.example/", "https://c.example/", "https://notb.example/"]);
    expect(seen).toEqual([{ profile: "default" }]);

    await api.historyRestore("default", site.entries);
    expect(await urls()).toHaveLength(5);

    const byUrl = await api.historyDelete("default", { urls: ["https://c.example/"] });
    expect(byUrl.removed).toBe(1);
    expect((await api.historyDelete("default", { from: Date.now() + 60_000 })).removed).toBe(0);
    expect((await api.historyDelete("default", { from: 0 })).removed).toBe(4);
    await api.historyRestore("default", byUrl.entries);
    await api.navigate(t.id, "https://c.example/");
    const c = (await api.history("default", { text: "c.example" })).visits;
    expect(c[0]!.visits).toBe(2);
    expect((await api.historyDelete("default", { all: true })).removed).toBe(1);
    expect(await urls()).toEqual([]);
  });

  it("merges emulation changes, removing the values at their defaults", async () => {
    const api = createPreviewApi();
    const t = await api.open("a.example");
    const steps: [Parameters<BrowserApi["emulate"]>[1], Record<string, unknown> | null][] = [
      [{ colorScheme: "dark", offline: true }, { colorScheme: "dark", offline: true }],
      [{ media: "anything", userAgent: "Custom/1" }, { colorScheme: "dark", offline: true, media: "print", userAgent: "Custom/1" }],
      [{ deviceScaleFactor: 2, reducedMotion: "reduce" }, { colorScheme: "dark", offline: true, media: "print", userAgent: "Custom/1", deviceScaleFactor: 2, reducedMotion: "reduce" }],
      [{ userAgent: "safari", media: "screen", offline: false }, { colorScheme: "dark", deviceScaleFactor: 2, reducedMotion: "reduce" }],
      [{ colorScheme: "system", reducedMotion: "system", deviceScaleFactor: 0 }, null],
    ];
    for (const [change, want] of steps) expect(await api.emulate(t.id, change)).toEqual({ emulation: want });
    await api.emulate(t.id, { offline: true });
    await api.endEmulation(t.id);
    expect((await api.state()).tabs[0]!.emulation).toBeNull();
  });

  it("puts tabs to sleep, wakes them and reports their memory", async () => {
    const api = createPreviewApi();
    const a = await api.open("a.example");
    const b = await api.open("b.example");
    expect(await api.sleep(a.id)).toEqual({ asleep: a.id, freed: 0 });
    const report = await api.memory();
    expect(report.tabs).toEqual([
      { id: a.id, window: "preview", state: "asleep", footprint: null, cpu: 0 },
      { id: b.id, window: "preview", state: "background", footprint: null, cpu: 0 },
    ]);
    expect(report).toMatchObject({ asleep: 1, freed: 0, pressure: "normal", budget: 0, ram: 0 });
    await api.wake(a.id);
    expect((await api.memory()).asleep).toBe(0);
    expect(await api.restart(a.id)).toBe(0);
    await api.keepAwake(a.id, true);
    await api.pin(a.id, true);
    await api.pin("gone", true);
    const tab = (await api.state()).tabs.find((t) => t.id === a.id)!;
    expect(tab).toMatchObject({ keepAwake: true, pinned: true });
    await expect(api.sleep("gone")).rejects.toThrow("no tab gone");
    await expect(api.wake("gone")).rejects.toThrow("no tab gone");
  });

  it("restores closed tabs asleep under their own ids, skipping open ones and web apps", async () => {
    const api = createPreviewApi();
    const open = await api.open("a.example");
    const restored = await api.restoreTabs([
      { id: open.id, url: "https://a.example" },
      { id: "old1", url: "https://b.example/", title: "B page" },
      { id: "app1", url: "https://c.example/", session: { kind: "app", id: "mail" } },
    ]);
    expect(restored.map((t) => [t.id, t.title, t.asleep])).toEqual([["old1", "B page", true]]);
    expect((await api.state()).tabs.map((t) => t.id)).toEqual([open.id, "old1"]);
  });

  it("announces a restored tab as restored and a reused tab when it wakes; a given id leaves the counter alone", async () => {
    const api = createPreviewApi();
    const seen = (await events(api, "browser:tab")) as TabInfo[];
    await api.restoreTabs([{ id: "old1", url: "https://b.example/", title: "B page" }]);
    // The last word listeners had of the tab is the restored record.
    expect(seen.filter((t) => t.id === "old1").at(-1)).toMatchObject({ title: "B page", asleep: true });
    const before = seen.length;
    const woken = await api.open("https://b.example/", null, "user", { reuseId: "old1" });
    expect(woken.asleep).toBe(false);
    expect(seen.slice(before)).toEqual([expect.objectContaining({ id: "old1", asleep: false, title: "B page" })]);
    // Reusing an awake tab changes nothing, so nothing is announced.
    await api.open("https://b.example/", null, "user", { reuseId: "old1" });
    expect(seen).toHaveLength(before + 1);
    // A tab opened under an id of its own took no counter value: the first new tab is still bt1.
    await api.open("https://c.example/", null, "user", { reuseId: "given" });
    expect((await api.open("d.example")).id).toBe("bt1");
  });

  it("refuses what needs the desktop app in its own sentences, naming a missing tab first", async () => {
    const api = createPreviewApi();
    const t = await api.open("a.example");
    const box = { x: 0, y: 0, w: 1, h: 1 };
    const refusals: [string, (id: string) => Promise<unknown>, string][] = [
      ["bookmarkletRun", (id) => api.bookmarkletRun("b1", id), "Bookmarklets need the desktop app."],
      ["share", (id) => api.share(id, box), "Sharing needs the desktop app."],
      ["print", (id) => api.print(id), "Printing needs the desktop app."],
      ["savePage", (id) => api.savePage(id, "pdf"), "Saving pages needs the desktop app."],
      ["saveAs", (id) => api.saveAs(id, "html"), "Saving pages needs the desktop app."],
      ["screenshot", (id) => api.screenshot(id, "visible", "clipboard"), "Screenshots need the desktop app."],
    ];
    for (const [, run, sentence] of refusals) {
      await expect(run(t.id)).rejects.toThrow(sentence);
      await expect(run("gone")).rejects.toThrow("no tab gone");
    }
    await expect(api.pickColor()).rejects.toThrow("The colour picker needs the desktop app.");
    await expect(api.downloadResume("d1")).rejects.toThrow("Resuming downloads needs the desktop app.");
    await expect(api.defaultSet()).rejects.toThrow("Only the desktop app can be the default browser.");
    expect(await api.defaultStatus()).toEqual({ supported: false, isDefault: false, current: null, reason: "Only the desktop app can be the default browser." });
    const ext = { supported: false, reason: "Extensions run in the desktop app.", items: [] };
    expect(await api.extensions()).toEqual(ext);
    expect(await api.extensionEnable("e1", true)).toEqual(ext);
    expect(await api.extensionRemove("e1")).toEqual(ext);
    await expect(api.extensionAdd("/x")).rejects.toThrow(ext.reason);
    expect(await api.agent({ action: "tabs" })).toEqual({ tabs: [{ id: t.id, url: "https://a.example", title: "a.example" }] });
    await expect(api.agent({ action: "click" })).rejects.toThrow("Agent control needs the desktop app (browser preview has no page access)");
  });

  it("answers the fixed values for what it has no pages for", async () => {
    const api = createPreviewApi();
    const t = await api.open("a.example");
    expect(await api.thumbnail("any")).toBeNull();
    expect(await api.permissions({ kind: "clean" })).toEqual([]);
    expect(await api.reader(t.id)).toEqual({ url: "https://a.example", title: "a.example", text: "", truncated: false });
    expect(await api.readerImages(t.id, ["https://a.example/x.png"])).toEqual({});
    await expect(api.reader("gone")).rejects.toThrow("no tab gone");
    for (const run of [api.move(["x"], "w"), api.pickCancel("x"), api.memoryWatch(true), api.permissionsReset({ kind: "clean" })]) await expect(run).resolves.toBeUndefined();
  });

  it("answers dialogs only while they are open", async () => {
    const api = createPreviewApi();
    const t = await api.open("a.example");
    await expect(api.answerDialog(t.id, 1, { accept: true })).rejects.toThrow(`that dialog is no longer open in tab ${t.id}`);
    await expect(api.chooseFiles(t.id, 1)).rejects.toThrow("this file chooser is no longer open");
    await expect(api.answerDialog("gone", 1, { accept: true })).rejects.toThrow("no tab gone");
    const record = (await api.state()).tabs[0] as TabInfo;
    record.dialog = { id: 2, kind: "file" };
    await expect(api.answerDialog(t.id, 1, { accept: true })).rejects.toThrow("no longer open");
    await api.chooseFiles(t.id, 2);
    expect(record.dialog).toEqual({ id: 2, kind: "file", panel: true });
    await api.answerDialog(t.id, 2, { accept: false });
    expect(record.dialog).toBeNull();
    record.dialog = { id: 3, kind: "alert" };
    await expect(api.chooseFiles(t.id, 3)).rejects.toThrow("this file chooser is no longer open");
  });

  it("takes over from an agent, answers hand-offs and mutes what was asked", async () => {
    const api = createPreviewApi();
    const t = await api.open("a.example");
    const record = (await api.state()).tabs[0] as TabInfo;
    record.agent = { active: true, paused: false, by: "Claude", last: "", log: [], handoff: "Sign in" };
    await api.takeover(t.id, true);
    expect(record.agent).toMatchObject({ active: false, paused: true, last: "You took over" });
    await api.takeover(t.id, false);
    expect(record.agent).toMatchObject({ paused: false, last: "Agent may continue" });
    await api.handoffAnswer(t.id, true);
    expect(record.agent.handoff).toBeUndefined();
    expect(record.agent.last).toBe("You finished the step");
    await api.handoffAnswer(t.id, false);
    expect(record.agent.last).toBe("Hand-off ended");
    const muted = await api.mute(t.id, { audio: true, camera: true, microphone: false });
    expect(muted).toMatchObject({ muted: true, camera: "muted", microphone: "on" });
    await api.answerPasskey(t.id, false);
    expect(record.passkey).toBeNull();
    await expect(api.takeover("gone", true)).rejects.toThrow("no tab gone");
  });
});
