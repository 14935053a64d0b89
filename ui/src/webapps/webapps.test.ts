import { describe, expect, test, vi } from "vitest";
import { webAppsApi, type WebAppsApi } from "./api";
import { useWebApps } from "./store";
import { badgeLabel, badgeOf } from "./dock";
import { computeMarks, hslHex, inkOf } from "./marks";
import { nextZoom } from "./actions";
import { fillTemplate, hostName, inApp, toUrl } from "./urls";
import { restartChoices } from "./WebAppsSettings";
import { passkeyText } from "./PageBars";

const app = (id: string, account: string | null, installedAt: number, startUrl = "https://mail.example.com/") => ({
  id,
  startUrl,
  account,
  installedAt,
  session: { kind: "own" as const },
});

describe("marks on the icons of several accounts of one site", () => {
  test.each([
    { accounts: ["Work", "Personal"], texts: ["W", "P"] },
    { accounts: ["Work", "Weekend"], texts: ["1", "2"] },
    { accounts: ["Work", null], texts: ["1", "2"] },
  ])("$accounts → $texts", ({ accounts, texts }) => {
    const apps = accounts.map((a, i) => app(`w${i}x`, a, 100 + i));
    const marks = computeMarks(apps, []);
    expect(apps.map((a) => marks[a.id]?.text)).toEqual(texts);
    expect(apps.map((a) => marks[a.id]?.kind)).toEqual(["account", "account"]);
    expect(new Set(apps.map((a) => marks[a.id]?.color)).size).toBe(2);
  });

  test("a lone app has no mark; the order is by installation time", () => {
    const marks = computeMarks([app("wb", "Later", 200), app("wa", "Sooner", 100), app("wc", null, 1, "https://other.example/")], []);
    expect(marks.wc).toBeNull();
    expect(marks.wa?.hint).toBe("Own environment · Sooner");
  });

  test("an app on a deleted profile gets the grey mark once profiles are known", () => {
    const a = { ...app("wp", null, 1), session: { kind: "profile" as const, id: "gone" } };
    expect(computeMarks([a], [])["wp"]).toBeNull();
    expect(computeMarks([a], [{ id: "default", name: "Default", color: "#3366ff" }])["wp"]).toMatchObject({ text: "!", color: "#8b8b8b" });
    expect(computeMarks([{ ...a, session: { kind: "profile", id: "default" } }], [{ id: "default", name: "work stuff", color: "#3366ff" }])["wp"]).toMatchObject({ kind: "profile", text: "W", hint: "Browser profile work stuff" });
  });

  test("colours and inks", () => {
    expect(hslHex(215, 55, 45)).toBe("#3468b2");
    expect(hslHex(25, 55, 45)).toBe("#b26834");
    expect(inkOf("#ffffff")).toBe("#111111");
    expect(inkOf("#000000")).toBe("#ffffff");
    expect(inkOf("red")).toBe("#fff");
  });
});

describe("badges", () => {
  test.each([
    [120, "99+ unread", 120],
    [99, "99 unread", 99],
    [5, "5 unread", 5],
    [0, "New activity (the site shows no count)", "•"],
  ])("%s → %s", (count, label, value) => {
    expect(badgeLabel(count)).toBe(label);
    expect(badgeOf(count)).toEqual({ value, tone: "danger", label });
  });
  test("no badge without a count", () => expect(badgeOf(null)).toBeNull());
});

describe("zoom steps", () => {
  test.each([
    [1.05, 1, 1.25],
    [1.05, -1, 1],
    [2, 1, 2],
    [0.5, -1, 0.5],
    [1, 1, 1.1],
    [3, 1, 1.1],
    [1.5, 0, 1],
  ])("from %s by %s → %s", (from, direction, to) => expect(nextZoom(from, direction)).toBe(to));
});

describe("typed site addresses", () => {
  test.each([
    ["linear.app", "https://linear.app/"],
    ["  HTTP://Example.com/x ", "http://example.com/x"],
    ["localhost:3000", "http://localhost:3000/"],
    ["127.0.0.1:8080/app", "http://127.0.0.1:8080/app"],
  ])("%s → %s", (text, url) => expect(toUrl(text)).toBe(url));
  test.each([
    ["", "enter the site's address"],
    ["   ", "enter the site's address"],
    ["intranet", "“intranet” is not a web address"],
    ["hello world.com", "“hello world.com” is not a web address"],
  ])("%j fails with %s", (text, message) => expect(() => toUrl(text)).toThrow(message));
  test("names and templates", () => {
    expect(hostName("https://www.linear.app/x")).toBe("Linear");
    expect(hostName("http://127.0.0.1:3000/")).toBe("127.0.0.1");
    expect(fillTemplate("https://{site}.atlassian.net/", "https://Acme.atlassian.net/x")).toBe("https://acme.atlassian.net/");
    expect(() => fillTemplate("https://{site}.atlassian.net/", "-acme")).toThrow("enter the site name (letters, digits and dashes)");
    expect(fillTemplate("https://linear.app/", "anything")).toBe("https://linear.app/");
  });
});

describe("inside an app", () => {
  test.each([
    ["https://mail.example.com/inbox", true],
    ["https://mail.example.com:8443/inbox", false],
    ["http://mail.example.com/inbox", false],
    ["https://example.com/app/x", false],
    ["https://accounts.example.org/signin", true],
    ["https://example.org/signin/x", true],
    ["https://badexample.org/signin", false],
    ["http://accounts.example.org/signin", false],
    ["not a url", false],
  ])("%s → %s", (url, inside) => expect(inApp(url, "https://mail.example.com/", ["https://*.example.org/signin"])).toBe(inside));
});

describe("memory ceiling choices", () => {
  test.each([
    [null, ["Automatic", "1 GB", "1.5 GB", "2 GB", "4 GB", "Never"]],
    [3000, ["Automatic", "1 GB", "1.5 GB", "2 GB", "4 GB", "2.93 GB", "Never"]],
    [800, ["Automatic", "1 GB", "1.5 GB", "2 GB", "4 GB", "800 MB", "Never"]],
  ])("%s", (value, labels) => expect(restartChoices(value).map((c) => c.label)).toEqual(labels));
});

describe("workspace texts and installed services", async () => {
  const { useWorkspaces } = await import("../workspaces/store");
  const { namesText, sameService, usedInText } = await import("./store");
  const def = (id: string, name: string, webApps: string[]) => ({ id, name, color: "#19b5b0", projects: [], webApps });
  const setWorkspaces = (defs: ReturnType<typeof def>[]) =>
    useWorkspaces.setState({ defs: Object.fromEntries(defs.map((d) => [d.id, d])), order: defs.map((d) => d.id) });

  test.each([
    { lists: [[]], used: "No workspace uses it." },
    { lists: [["m"]], used: "Used in A: it leaves it." },
    { lists: [["m"], ["m"]], used: "Used in A and B: it leaves every one of them." },
    { lists: [["m"], [], ["m"], ["m"]], used: "Used in A, C and D: it leaves every one of them." },
  ])("$used", ({ lists, used }) => {
    setWorkspaces(lists.map((apps, i) => def(`w${i}`, "ABCD"[i]!, apps)));
    expect(usedInText("m")).toBe(used);
  });

  test("an unknown workspace is named as such", () => {
    setWorkspaces([def("w0", "A", [])]);
    expect(namesText(["w0", "gone"])).toBe("A and the workspace");
  });

  const row = (id: string, startUrl: string, catalog: string | null = null) => ({ id, label: id, startUrl, catalog }) as never;
  test.each([
    { target: { startUrl: "https://mail.example.com/inbox" }, found: ["a"] },
    { target: { startUrl: "https://mail.example.com:8443/" }, found: [] },
    { target: { startUrl: "https://other.example/", catalog: "chat" }, found: ["c"] },
    { target: { startUrl: "https://team.chat.example/", catalog: "chat", site: "team" }, found: [] },
    { target: { startUrl: "not an address" }, found: [] },
  ])("same service as $target.startUrl", ({ target, found }) => {
    const apps = [row("a", "https://mail.example.com/"), row("c", "https://x.chat.example/", "chat")];
    expect(sameService(apps, target).map((a) => a.id)).toEqual(found);
  });
});

describe("the window that shows an app", async () => {
  const { ownerName } = await import("./urls");
  const windows = { main: {}, "7": {}, "3": { satellite: true }, "12": {} };
  test.each([
    { window: "main", owner: "Window 1" },
    { window: "7", owner: "Window 2" },
    { window: "12", owner: "Window 3" },
    { window: "3", owner: "another window" },
    { window: "gone", owner: "another window" },
  ])("$window is $owner", ({ window, owner }) => expect(ownerName(window, windows)).toBe(owner));
});

describe("the passkey bar's words", () => {
  test.each([
    [{ origin: "https://login.example.com", op: "signIn" }, "login.example.com asked for a passkey or security key. kivo can't use passkeys yet — choose another way to sign in."],
    [{ origin: "https://example.com:8443", op: "create" }, "example.com:8443 asked to add a passkey. kivo can't use passkeys yet — choose another way to sign in."],
    [{ origin: "https://example.com", op: "signIn", browser: "Firefox" }, "example.com asked for a passkey or security key. kivo can't use passkeys yet — choose another way to sign in, or open this page in Firefox."],
  ])("%o", (notice, words) => expect(passkeyText(notice)).toBe(words));
});

describe("the list of apps", () => {
  test("a refresh overtaken by a later one ends only once the later list is in", async () => {
    type Answer = Awaited<ReturnType<WebAppsApi["list"]>>;
    const answers: ((a: Answer) => void)[] = [];
    const list = vi.spyOn(webAppsApi(), "list").mockImplementation(() => new Promise<Answer>((resolve) => answers.push(resolve)));
    try {
      // Once, so that what a refresh loads besides the list is loaded already.
      const warm = useWebApps.getState().refresh();
      await vi.waitFor(() => expect(answers).toHaveLength(1));
      answers.shift()!({ apps: [], catalog: [] } as unknown as Answer);
      await warm;
      const first = useWebApps.getState().refresh();
      const second = useWebApps.getState().refresh();
      let firstDone = false;
      void first.then(() => (firstDone = true));
      await vi.waitFor(() => expect(answers).toHaveLength(2));
      // The older answer, from before an install, comes back first: it is dropped, and its caller keeps waiting.
      answers[0]!({ apps: [], catalog: [] } as unknown as Answer);
      await new Promise((r) => setTimeout(r, 10));
      expect(firstDone).toBe(false);
      answers[1]!({ apps: [{ ...app("wnew", null, 1), label: "New", tab: null, badge: null, liveTheme: null }], catalog: [] } as unknown as Answer);
      await first;
      await second;
      expect(useWebApps.getState().apps.map((a) => a.id)).toEqual(["wnew"]);
    } finally {
      list.mockRestore();
    }
  });
});

describe("an icon from a picked file", () => {
  test.each([
    ["a text file", new File(["hello"], "notes.txt", { type: "text/plain" })],
    ["a file named like an image that holds text", new File(["hello"], "icon.png", { type: "text/plain" })],
  ])("%s gives no icon", async (_, file) => {
    const { iconFromFile } = await import("./InstallDialog");
    expect(await iconFromFile(file)).toBeNull();
  });
  // The test page has no canvas to draw on: a picture is then kept as read while it is short enough.
  test("without a canvas a small image is kept as read, a large one not at all", async () => {
    const { iconFromFile } = await import("./InstallDialog");
    expect(await iconFromFile(new File(["png"], "icon.png", { type: "image/png" }))).toBe("data:image/png;base64,cG5n");
    expect(await iconFromFile(new File([new Uint8Array(190_000)], "big.png", { type: "image/png" }))).toBeNull();
  });
});

describe("the app's menu", async () => {
  const { webAppMenuGroups } = await import("./actions");
  const { browserParts } = await import("../browser");
  const b = await browserParts();
  const row = (id: string, session: { kind: "own" } | { kind: "profile"; id: string }) =>
    ({ ...app(id, null, 1), name: id, label: id, tab: null, badge: null, liveTheme: null, shortcuts: [], lastUrl: null, session }) as never;
  const menu = async (id: string, dock: boolean) =>
    (await webAppMenuGroups(id, dock ? {} : { onHome: () => {}, onFind: () => {}, onAddress: () => {} }, dock)).flatMap((g) => g.items);

  test.each([
    { id: "wown", dock: false, clear: ["Sign out / clear data…", undefined, true], has: ["open", "stage", "home", "find"], link: "Ctrl+L" },
    { id: "wprof", dock: false, clear: ["Sign out…", "profile Personal", undefined], has: ["open", "stage", "home", "find"], link: "Ctrl+L" },
    { id: "wown", dock: true, clear: ["Sign out / clear data…", undefined, true], has: [] as string[], link: undefined },
  ])("$id, dock $dock: not running, so no Quit and no zoom, Reload disabled", async ({ id, dock, clear, has, link }) => {
    b.useBrowser.setState({ profiles: [{ id: "p1", name: "Personal", color: "#2266aa" }] as never });
    useWebApps.setState({ ready: true, apps: [row("wown", { kind: "own" }), row("wprof", { kind: "profile", id: "p1" })] });
    const items = await menu(id, dock);
    const ids = items.map((i) => i.id);
    for (const absent of ["quit", "zin", "zout", "zreset", "devtools"]) expect(ids).not.toContain(absent);
    for (const only of ["open", "stage", "home", "find"]) expect(ids.includes(only)).toBe(has.includes(only));
    expect(items.find((i) => i.id === "reload")?.disabled).toBe(true);
    expect(items.find((i) => i.id === "link")?.shortcut).toBe(link);
    const c = items.find((i) => i.id === "clear")!;
    expect([c.label, c.hint, c.danger]).toEqual(clear);
    expect(items.find((i) => i.id === "uninstall")?.label).toBe(id === "wprof" ? "Delete app…" : "Delete app and login…");
  });
});

describe("the browser preview's web apps", async () => {
  const { createPreviewApi, previewWebAppIds, PREVIEW_WEBAPPS_KEY } = await import("./api");
  const { browserParts } = await import("../browser");
  const b = await browserParts();
  const openTabs = async () => (await b.browserApi().state()).tabs.filter((t) => t.session.kind === "app");

  test("an app's page is a tab of its own session, opened once, closed by a new sign-in place and by uninstalling", async () => {
    localStorage.clear();
    const api = createPreviewApi();
    const made = await api.install({ startUrl: "https://mail.example.com/inbox", name: "Mail" });
    const first = await api.open(made.id);
    expect((await api.open(made.id)).id).toBe(first.id);
    expect((await openTabs()).find((t) => t.id === first.id)?.session).toEqual({ kind: "app", id: made.id });
    expect((await api.list()).apps.find((a) => a.id === made.id)?.tab).toBe(first.id);
    await api.update(made.id, { session: { kind: "own" } });
    expect((await openTabs()).some((t) => t.id === first.id)).toBe(true);
    await api.update(made.id, { session: { kind: "profile", id: "default" } });
    expect((await openTabs()).some((t) => t.id === first.id)).toBe(false);
    expect((await api.list()).apps.find((a) => a.id === made.id)?.tab).toBeNull();
    // Sent to an address while closed, the app opens there.
    await api.navigate(made.id, "mail.example.com/sent");
    const again = (await api.list()).apps.find((a) => a.id === made.id)!.tab!;
    expect((await openTabs()).find((t) => t.id === again)?.url).toBe("https://mail.example.com/sent");
    await api.uninstall(made.id);
    expect((await openTabs()).some((t) => t.id === again)).toBe(false);
  });

  test("an address for an app goes to its open page through the browser; only an app without one is opened there", async () => {
    localStorage.clear();
    const { setWebAppsApi } = await import("./api");
    const { openInWebApp } = await import("./store");
    const api = createPreviewApi();
    setWebAppsApi(api);
    const viaApp = vi.spyOn(api, "navigate");
    const viaBrowser = vi.spyOn(b.browserApi(), "navigate");
    try {
      const made = await api.install({ startUrl: "https://mail.example.com/inbox", name: "Mail" });
      await useWebApps.getState().refresh();
      await openInWebApp(made.id, "https://mail.example.com/first");
      expect(viaApp.mock.calls).toEqual([[made.id, "https://mail.example.com/first"]]);
      const tab = (await api.list()).apps.find((a) => a.id === made.id)!.tab!;
      expect(tab).toBeTruthy();
      await useWebApps.getState().refresh();
      viaApp.mockClear();
      viaBrowser.mockClear();
      await openInWebApp(made.id, "https://mail.example.com/second");
      expect(viaApp).not.toHaveBeenCalled();
      expect(viaBrowser.mock.calls).toEqual([[tab, "https://mail.example.com/second"]]);
      expect((await openTabs()).find((t) => t.id === tab)?.url).toBe("https://mail.example.com/second");
      await expect(openInWebApp("wnothere", "https://mail.example.com/")).rejects.toThrow("the app is not installed");
      await api.uninstall(made.id);
    } finally {
      viaApp.mockRestore();
      viaBrowser.mockRestore();
      setWebAppsApi(null);
      localStorage.clear();
    }
  });

  test("the installed ids are read from the page's keeping, skipping what has no id and reading nonsense as none", async () => {
    localStorage.clear();
    expect(previewWebAppIds()).toEqual([]);
    const api = createPreviewApi();
    const made = await api.install({ startUrl: "https://mail.example.com/", name: "Mail" });
    expect(previewWebAppIds()).toEqual([made.id]);
    localStorage.setItem(PREVIEW_WEBAPPS_KEY, JSON.stringify([{ id: "w1" }, { name: "no id" }, { id: 7 }, null, { id: "w2" }]));
    expect(previewWebAppIds()).toEqual(["w1", "w2"]);
    for (const junk of ["{", "{}", "\"w1\""]) {
      localStorage.setItem(PREVIEW_WEBAPPS_KEY, junk);
      expect(previewWebAppIds()).toEqual([]);
    }
    localStorage.clear();
  });

  test("a site is described by its address alone, named after its first label", async () => {
    const api = createPreviewApi();
    expect(await api.inspect("www.mail.example.com/x")).toEqual({
      name: "Mail", startUrl: "https://www.mail.example.com/x", scope: "https://www.mail.example.com/", themeColor: null, backgroundColor: null,
      manifestUrl: null, icon: null, hasManifest: false, shortcuts: [], icons: [],
    });
    await expect(api.inspect("nodot")).rejects.toThrow("“nodot” is not a web address");
  });

  test("a catalogue entry's site name is checked", async () => {
    const api = createPreviewApi();
    await expect(api.install({ catalog: "jira", site: "-bad" })).rejects.toThrow("enter the site name (letters, digits and dashes)");
    expect((await api.install({ catalog: "jira", site: "https://Acme.atlassian.net/x" })).startUrl).toContain("acme");
  });
});

describe("deleting and signing out, as the user answers the dialogs", async () => {
  const { clearWebAppData, uninstallWebApp } = await import("./actions");
  const { useUi } = await import("../shell/stores/ui");
  const { browserParts } = await import("../browser");
  const b = await browserParts();
  const row = (id: string, session: { kind: "own" } | { kind: "profile"; id: string }) =>
    ({ ...app(id, null, 1), name: id, label: id, tab: null, badge: null, liveTheme: null, shortcuts: [], lastUrl: null, session }) as never;
  const dialog = async () => {
    await vi.waitFor(() => expect(useUi.getState().dialog).not.toBeNull());
    return useUi.getState().dialog as unknown as { title: string; message: string; confirmLabel: string; danger?: boolean; onConfirm: () => void };
  };
  const toasts = () => useUi.getState().toasts.map((t) => t.message);

  test.each([
    { id: "wown", session: { kind: "own" as const }, title: "Delete “wown” and its login?", message: "No workspace uses it. Deletes its cookies, storage and cache — you will be signed out of mail.example.com in this app. Other web apps and the browser are not affected.", confirm: "Delete app and login" },
    { id: "wprof", session: { kind: "profile" as const, id: "p1" }, title: "Delete “wprof”?", message: "No workspace uses it. Its sign-in belongs to the “Personal” browser profile and stays there — the profile, its browser tabs and other apps are not affected.", confirm: "Delete app" },
  ])("delete $id: the dialog says where its sign-in goes, and every app's toast names its login", async ({ id, session, title, message, confirm }) => {
    b.useBrowser.setState({ profiles: [{ id: "p1", name: "Personal", color: "#2266aa" }] as never });
    useWebApps.setState({ ready: true, apps: [row(id, session)] });
    useUi.setState({ dialog: null, toasts: [] });
    const uninstall = vi.spyOn(webAppsApi(), "uninstall").mockResolvedValue(null as never);
    try {
      const done = uninstallWebApp(id);
      const d = await dialog();
      expect([d.title, d.message, d.confirmLabel, d.danger]).toEqual([title, message, confirm, true]);
      d.onConfirm();
      await done;
      expect(uninstall).toHaveBeenCalledWith(id);
      expect(toasts()).toContain(`Deleted “${id}” and its login`);
    } finally {
      uninstall.mockRestore();
    }
  });

  test("signing out clears an app's own data after a danger confirmation; an app on a profile is sent to its settings", async () => {
    b.useBrowser.setState({ profiles: [{ id: "p1", name: "Personal", color: "#2266aa" }] as never });
    useWebApps.setState({ ready: true, editing: null, apps: [row("wown", { kind: "own" }), row("wprof", { kind: "profile", id: "p1" })] });
    useUi.setState({ dialog: null, toasts: [] });
    const clear = vi.spyOn(webAppsApi(), "clear").mockResolvedValue(null as never);
    try {
      let done = clearWebAppData("wown");
      let d = await dialog();
      expect([d.title, d.confirmLabel, d.danger]).toEqual(["Sign out of “wown”?", "Clear data", true]);
      expect(d.message).toBe("Deletes this app's cookies, local storage, IndexedDB and cache (signs you out). The app stays installed; an open page reloads.");
      d.onConfirm();
      await done;
      expect(clear).toHaveBeenCalledWith("wown");
      expect(toasts()).toContain("Cleared “wown” — signed out");
      useUi.setState({ dialog: null });
      done = clearWebAppData("wprof");
      d = await dialog();
      expect([d.title, d.confirmLabel]).toEqual(["“wprof” uses the “Personal” browser profile", "App settings…"]);
      d.onConfirm();
      await done;
      expect(clear).toHaveBeenCalledTimes(1);
      expect(useWebApps.getState().editing).toBe("wprof");
    } finally {
      clear.mockRestore();
    }
  });
});
