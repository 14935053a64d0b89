import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AREAS, installAreas } from "../areas";
import { catalogPartFor, loadContributedActions } from ".";
import { PLANNED_IDS } from "./catalog";
import { helpAnswer } from "./help";
import {
  confirmFlag,
  describe as describeAction,
  effectOf,
  getAction,
  listActions,
  loadCatalog,
  onActionsChanged,
  RANKS,
  catalogStarted,
  describeAll,
  rankOf,
  registerActions,
  resetRegistry,
  runAction,
  staticEffect,
  suggestActions,
  unknownAction,
  validateArgs,
  type ActionDescriptor,
} from "./registry";

// The catalogue merges what the areas push: the areas with agent actions install as the window installs them.
const ACTION_AREAS = ["boards", "files", "terminal", "git", "workspaces", "settings", "agents", "pulls"];
let uninstallAreas: (() => void) | null = null;
beforeAll(async () => {
  uninstallAreas = installAreas(AREAS.filter((a) => ACTION_AREAS.includes(a.id)));
  await loadContributedActions();
});
afterAll(() => uninstallAreas?.());

const act = (extra: Partial<ActionDescriptor> = {}): ActionDescriptor => ({ id: "test.act", title: "Act", run: () => "ran", ...extra });

beforeEach(() => {
  resetRegistry();
});

describe("argument validation", () => {
  const schema = {
    type: "object",
    properties: {
      path: { type: "string" },
      limit: { type: "integer", minimum: 1, maximum: 10 },
      ratio: { type: "number" },
      mode: { enum: ["a", "b"] },
      tags: { type: "array", items: { type: "string" } },
      opt: { type: "object", properties: { deep: { type: "boolean" } }, required: ["deep"], additionalProperties: false },
      shape: { oneOf: [{ type: "string" }, { type: "integer" }] },
    },
    required: ["path"],
  };
  it.each([
    [{ path: "a" }, undefined],
    [{}, "path is required"],
    [{ path: "a", foo: 1 }, "unknown argument foo (expected: path, limit, ratio, mode, tags, opt, shape)"],
    [{ path: "a", limit: "3" }, "limit must be integer, got string"],
    [{ path: "a", limit: 1.5 }, "limit must be integer, got number"],
    [{ path: "a", ratio: 3 }, undefined],
    [{ path: "a", limit: 0 }, "limit must be ≥ 1"],
    [{ path: "a", limit: 11 }, "limit must be ≤ 10"],
    [{ path: "a", mode: "c" }, 'mode must be one of "a", "b"'],
    [{ path: "a", tags: ["x", 2] }, "tags[1] must be string, got integer"],
    [{ path: "a", opt: {} }, "opt.deep is required"],
    [{ path: "a", opt: { deep: true, more: 1 } }, "unknown argument opt.more (expected: deep)"],
    [{ path: "a", shape: true }, "shape does not match any allowed shape"],
    [{ path: "a", limit: undefined }, undefined],
    [{ path: null }, "path must be string, got null"],
  ])("%j → %s", (args, problem) => {
    expect(validateArgs(act({ params: schema }), args)).toBe(problem);
  });

  it("an action without parameters refuses every argument", () => {
    expect(validateArgs(act(), { foo: 1 })).toBe("unknown argument foo (this action takes no arguments)");
  });
});

describe("effects", () => {
  it.each([
    [act({ readOnly: true }), {}, "read", "read"],
    [act({ readOnly: true, reveals: true }), {}, "view", "view"],
    [act({ reveals: true }), {}, "view", "view"],
    [act(), {}, "change", "change"],
    [act({ effect: "external" }), {}, "external", "external"],
    [act({ id: "terminal.close" }), {}, "irreversible", "irreversible"],
    [act({ id: "pulls.comment" }), { review: true }, "external", "change"],
    [act({ id: "pulls.edit" }), {}, "external", "external"],
    [act({ id: "git.op" }), { op: { op: "push" } }, "change", "external"],
    [act({ id: "git.op" }), { op: { op: "reset", mode: "hard" } }, "change", "irreversible"],
    [act({ id: "git.op" }), { op: { op: "branchDelete", force: false } }, "change", "change"],
    [act({ id: "webapps.removeFromWorkspace" }), { deleteLogin: true }, "change", "irreversible"],
    [act({ reveals: (a) => a.show === true }), { show: true }, "change", "view"],
  ])("%#: static %s and %s for these arguments", async (action, args, fixed, forArgs) => {
    expect(staticEffect(action)).toBe(fixed);
    expect(await effectOf(action, args)).toBe(forArgs);
  });

  it.each([
    ["none", act({ effect: "external" }), false],
    ["external", act({ effect: "external" }), true],
    ["external", act(), false],
    ["external", act({ id: "git.op" }), true],
    ["changes", act({ reveals: true }), true],
    ["changes", act({ readOnly: true }), false],
  ])("under %s the listing's confirm flag of %# is %s", (policy, action, flag) => {
    expect(confirmFlag(action, policy)).toBe(flag);
  });
});

describe("registry", () => {
  it("refuses a malformed id and replaces an id registered again", () => {
    expect(() => registerActions([act({ id: "Bad.id" })])).toThrow("invalid action id: Bad.id");
    expect(() => registerActions([act({ id: "nodot" })])).toThrow("invalid action id: nodot");
    registerActions([act({ title: "One" })]);
    const remove = registerActions([act({ title: "Two" })]);
    expect(getAction("test.act")?.title).toBe("Two");
    remove();
    expect(getAction("test.act")).toBeUndefined();
  });

  // The catalogue's parts may register in any order: the entry of the highest rank stays.
  it.each([
    { order: ["standIn", "palette", "browser", "area"], stays: "area" },
    { order: ["area", "browser", "palette", "standIn"], stays: "area" },
    { order: ["browser", "standIn", "palette"], stays: "browser" },
    { order: ["palette", "standIn"], stays: "palette" },
    { order: ["palette", "area", "palette"], stays: "area" },
  ] as { order: (keyof typeof RANKS)[]; stays: keyof typeof RANKS }[])("registered as $order, the $stays entry stays", ({ order, stays }) => {
    resetRegistry();
    const removes = order.map((rank) => registerActions([act({ title: rank })], RANKS[rank]));
    expect(getAction("test.act")?.title).toBe(stays);
    expect(rankOf("test.act")).toBe(RANKS[stays]);
    // Removing a part that did not hold the id leaves the one that does.
    removes[order.indexOf(stays === "standIn" ? "palette" : "standIn")]?.();
    expect(getAction("test.act")?.title).toBe(stays);
    for (const remove of removes) remove();
    expect(getAction("test.act")).toBeUndefined();
    expect(rankOf("test.act")).toBeUndefined();
  });

  it("tells listeners of every change", () => {
    let n = 0;
    const stop = onActionsChanged(() => n++);
    const remove = registerActions([act()]);
    remove();
    stop();
    registerActions([act()]);
    expect(n).toBe(2);
  });

  it("describes an action in listing form", () => {
    expect(describeAction(act({ needs: "a thing", when: () => false, tool: true }))).toEqual({
      id: "test.act", title: "Act", description: "", group: "", params: { type: "object", properties: {} },
      readOnly: false, destructive: false, reveals: false, effect: "change", confirm: false, tool: true, available: false, needs: "a thing", source: "ui",
    });
  });

  it("runAction checks arguments and availability before running", async () => {
    registerActions([act({ params: { type: "object", properties: { n: { type: "integer" } } } }), act({ id: "test.off", when: () => false })]);
    await expect(runAction("test.act", { n: 1 })).resolves.toBe("ran");
    await expect(runAction("test.act", { n: "x" })).rejects.toMatchObject({ code: -32602, message: "test.act: n must be integer, got string" });
    await expect(runAction("test.off")).rejects.toMatchObject({ code: -32006, message: "`test.off` is not available right now (Act)." });
    await expect(runAction("test.nope")).rejects.toMatchObject({ code: -32002 });
  });
});

describe("a back end's refusal of what agents never get", () => {
  const hidden = "/home/u/.config/x.txt is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to open it themselves";
  const secret = "/home/u/.ssh/id_rsa: an SSH private key — secret stores are a hard limit, not for agents; ask the user to handle it themselves";
  // A text holding one of the caller's marks becomes a refusal; every other failure stays as it came.
  it.each([
    { name: "a hidden folder", failure: new Error(hidden), denied: true },
    { name: "a secret store, rejected as text", failure: secret, denied: true },
    { name: "a folder", failure: new Error("only files open in the viewer (open a folder as a project with project.open)"), denied: false },
    { name: "the words apart", failure: new Error("not meant for agents"), denied: false },
  ])("$name", async ({ failure, denied }) => {
    const { refusedWhen, ActionError } = await import("../shell/commands/actionErrors");
    const got = refusedWhen(failure, ["not for agents"]);
    if (denied) {
      expect(got).toBeInstanceOf(ActionError);
      expect(got).toMatchObject({ code: -32003, message: failure instanceof Error ? failure.message : failure });
    } else expect(got).toBe(failure);
  });
});

describe("a first call's part of the catalogue", () => {
  // What a call answered ahead of the catalogue's own entries stands on is what the whole
  // catalogue gives it; once the rest loads, every entry is what loading it all at once makes.
  it.each([
    { id: "files.list", area: true },
    { id: "state.snapshot", area: true },
    { id: "stage.views", area: true },
    { id: "browser.tabs", area: false },
    { id: "browser.snapshot", area: false },
  ])("$id is answered ahead of the catalogue's own entries, as the whole catalogue has it", async ({ id, area }) => {
    resetRegistry();
    loadCatalog();
    const whole = describeAll();
    const wholeEntry = getAction(id);
    resetRegistry();
    await catalogPartFor(id);
    expect(catalogStarted()).toBe(false);
    const entry = getAction(id);
    expect(entry?.planned).toBeUndefined();
    expect(rankOf(id)).toBe(area ? RANKS.area : RANKS.browser);
    expect(describeAction(entry!)).toEqual(describeAction(wholeEntry!));
    loadCatalog();
    expect(describeAll()).toEqual(whole);
  });

  it("a palette command or an unknown id waits for the catalogue's own entries", async () => {
    resetRegistry();
    await catalogPartFor("view.zoomIn");
    expect(catalogStarted()).toBe(true);
    expect(getAction("view.zoomIn")?.group).toMatch(/^Command · /);
    resetRegistry();
    await catalogPartFor("nothing.here");
    expect(catalogStarted()).toBe(true);
  });
});

describe("the catalogue", () => {
  beforeEach(() => loadCatalog());

  it("registers every interface action id exactly once, and more only from the palette", () => {
    expect(PLANNED_IDS).toHaveLength(347);
    expect(new Set(PLANNED_IDS).size).toBe(347);
    const ids = new Set(listActions().map((a) => a.id));
    for (const id of PLANNED_IDS) expect(ids.has(id), id).toBe(true);
  });

  // Areas whose back end this build does not have yet; every other planned id must be a real
  // registration, so a built area that leaves a stand-in fails here.
  const NOT_BUILT = ["browser", "bookmarks", "webapps", "voice"];
  // The voice preferences belong to the voice area.
  const notBuilt = (id: string) => NOT_BUILT.includes(id.split(".")[0]!) || id === "pref.voice";

  it("leaves no stand-in in a built area, and keeps one for each action of an area not built yet", () => {
    const standIns = PLANNED_IDS.filter((id) => /a kivo that offers/.test(getAction(id)?.needs ?? ""));
    expect(standIns.filter((id) => !notBuilt(id))).toEqual([]);
    expect(PLANNED_IDS.filter(notBuilt).every((id) => standIns.includes(id) || getAction(id)?.needs === undefined)).toBe(true);
  });

  it.each([
    ["browser.clik", "unknown action browser.clik. Did you mean `browser.click`? See `kivo help` (MCP: kivo_actions) for actions by area.", -32002],
    ["file.open", "`file.open` is not an agent action: it opens a dialog only the user can answer; agents use `project.open {path}`.", -32002],
    ["agents.togglePause", "`agents.togglePause` is not an agent action: it is the user's own Pause all agents switch; an agent pauses every agent with activity.pause and lifts its own pause with activity.resume.", -32003],
    ["zzz.qqq", "unknown action zzz.qqq. See `kivo help` (MCP: kivo_actions) for actions by area.", -32002],
  ])("%s answers its text", (id, message, code) => {
    expect(unknownAction(id)).toMatchObject({ message, code });
  });

  it("control.resume names activity.resume after the consent text", () => {
    expect(unknownAction("control.resume").message).toMatch(/Settings › Connect agents › “Allow agents outside kivo”.*tell the user what you need \(activity.resume lifts a pause an agent made\)\.$/);
  });

  it.each([
    ["terminal_list", "terminal.list"],
    ["browser.clik", "browser.click"],
    ["stage.opn", "stage.open"],
  ])("%s suggests %s first", (id, first) => {
    expect(suggestActions(id)[0]).toBe(first);
  });

  it("help answers the overview, one area and an unknown area", () => {
    const overview = helpAnswer() as { areas: { area: string; actions: number }[] };
    const total = overview.areas.reduce((n, a) => n + a.actions, 0);
    expect(total).toBeGreaterThanOrEqual(347);
    const files = helpAnswer("files") as { area: string; actions: { id: string; args: string }[]; commands: { id: string }[] };
    expect(files.area).toBe("files");
    expect(files.actions.find((a) => a.id === "files.search")?.args).toBe("query, kind?, root?");
    expect(helpAnswer("nope")).toEqual({ error: "no area “nope”", areas: ["browser", "webapps", "terminals", "files", "git", "layout", "boards", "settings", "app"] });
  });

  it("help follows the registry and says what is not available at each answer", () => {
    let open = false;
    const before = (helpAnswer("boards") as { actions: { id: string }[] }).actions.length;
    const drop = registerActions([{ id: "board.zzProbe", title: "Probe", description: "Probes. More.", when: () => open, needs: "a probe", run: () => null }]);
    try {
      const row = () => (helpAnswer("boards") as { actions: { id: string; summary: string; flags?: string }[] }).actions.find((a) => a.id === "board.zzProbe");
      expect(row()).toEqual({ id: "board.zzProbe", args: "", summary: "Probes.", flags: "changes, needs a probe" });
      open = true;
      expect(row()?.flags).toBe("changes");
    } finally {
      drop();
    }
    expect((helpAnswer("boards") as { actions: unknown[] }).actions.length).toBe(before);
  });

  it.each([
    ["board.delete", "Delete selection — the same as the \"Delete selection\" command in kivo's command palette (Backspace)."],
    ["board.redo", "Redo — the same as the \"Redo\" command in kivo's command palette (Ctrl+Shift+Z)."],
    ["view.swapPanel", "Swap panel with focused view — the same as the \"Swap panel with focused view\" command in kivo's command palette (Ctrl+Alt+Enter). Related: main panel swap exchange pair."],
    ["view.fit", "Zoom to fit — the same as the \"Zoom to fit\" command in kivo's command palette (Shift+1)."],
  ])("%s's palette-made description names its shortcut the Linux way", (id, description) => {
    expect(getAction(id)?.description).toBe(description);
  });

  it("leaves no Mac key glyph in a palette-made description", () => {
    const glyphs = listActions().filter((a) => /command palette/.test(a.description ?? "") && /[⌘⌥⌃⇧⌫↩↵⎋⇥]/u.test(a.description ?? ""));
    expect(glyphs.map((a) => `${a.id}: ${a.description}`)).toEqual([]);
  });

  it("marks the typed tools and the ask-every-time actions", () => {
    expect(getAction("terminal.run")?.tool).toBe(true);
    expect(getAction("git.op")?.askEveryTime).toBe(true);
    expect(getAction("stage.open")?.tool).toBe(true);
    for (const id of ["board.open", "app.screenshot", "app.notify", "state.snapshot"]) expect(getAction(id)?.tool, id).toBe(true);
    for (const id of ["stage.move", "canvas.mode", "board.state", "settings.set", "terminal.trace"]) expect(getAction(id)?.tool, id).toBe(false);
    expect(getAction("window.close")?.askEveryTime).toBe(true);
    expect(getAction("stage.close")?.askEveryTime).toBe(false);
  });

  it("help names as places to start and as typed tools only actions that run", () => {
    const overview = helpAnswer() as { areas: { area: string; start: string[]; typedTools: string[] }[] };
    for (const a of overview.areas) {
      for (const id of [...a.start, ...a.typedTools]) expect(getAction(id)?.planned, `${a.area}: ${id}`).toBeFalsy();
    }
    // The browser's actions run in the back end: its area starts with them.
    expect(overview.areas.find((a) => a.area === "browser")?.start).toEqual(["browser.open", "browser.snapshot", "browser.click"]);
    expect(overview.areas.find((a) => a.area === "layout")?.start).toEqual(["stage.views", "stage.open"]);
  });

  // What the user is asked before a pull-request action: writes others see are "external",
  // local marks "change", a sign-out "irreversible"; reads never ask.
  it.each([
    ["pulls.inbox", {}, "read"],
    ["pulls.mergeInfo", { key: "h/o/r#1" }, "read"],
    ["pulls.open", { key: "h/o/r#1" }, "view"],
    ["pulls.markRead", { keys: ["h/o/r#1"] }, "change"],
    ["pulls.mute", { key: "h/o/r#1" }, "change"],
    ["pulls.checkout", { key: "h/o/r#1" }, "change"],
    ["pulls.comment", { key: "h/o/r#1", body: "x" }, "external"],
    ["pulls.comment", { key: "h/o/r#1", body: "x", review: true }, "change"],
    ["pulls.merge", { key: "h/o/r#1", headSha: "a" }, "external"],
    ["pulls.review", { key: "h/o/r#1", event: "approve" }, "external"],
    ["pulls.setState", { key: "h/o/r#1", change: "close" }, "external"],
    ["pulls.openWeb", { key: "h/o/r#1" }, "external"],
    ["pulls.accountRemove", { accountId: "gh-1" }, "irreversible"],
  ])("%s %j asks as %s", async (id, args, effect) => {
    const a = getAction(id)!;
    expect(a.planned, id).toBeFalsy();
    await expect(effectOf(a, args)).resolves.toBe(effect);
  });

  it.each([
    "stage.close stage.column stage.focus stage.hide stage.maximize stage.move stage.resize stage.scroll stage.setMode",
    "canvas.mode canvas.moveView canvas.state canvas.ungroup canvas.zoom canvas.zoomToView window.close window.focus window.open",
    "app.notify app.openUrl app.perf app.screenshot app.shortcuts app.toasts app.updateDownload settings.get settings.set",
    "board.camera board.library board.rename board.select board.state terminal.clear terminal.move terminal.resetModes terminal.stopKept terminal.trace",
    "pulls.accountRemove pulls.autoMerge pulls.checkout pulls.checkoutInfo pulls.checks pulls.comment pulls.commentDelete pulls.commentEdit pulls.commits pulls.create pulls.createInfo",
    "pulls.edit pulls.inbox pulls.labelOptions pulls.labels pulls.markRead pulls.markViewed pulls.merge pulls.mergeInfo pulls.mute pulls.open pulls.openWeb pulls.people",
    "pulls.peopleSearch pulls.reply pulls.rerequestReview pulls.resolve pulls.review pulls.reviewDiscard pulls.setState pulls.timeline git.prunePullRefs",
  ])("the actions built here are no stand-ins: %s", (ids) => {
    for (const id of ids.split(" ")) {
      const a = getAction(id);
      expect(a?.planned, id).toBeFalsy();
      expect((a?.params as { additionalProperties?: boolean } | undefined)?.additionalProperties, id).toBe(false);
    }
  });
});

describe("the summary of opening a view", () => {
  beforeEach(() => loadCatalog());

  it.each<[Record<string, unknown>, string]>([
    [{ app: "activity", where: "panel" }, "open an activity view in the panel and show it to you"],
    [{ app: "files" }, "open a files view and show it to you"],
    [{ app: "Overview" }, "open an Overview view and show it to you"],
  ])("%o", (args, want) => {
    expect(getAction("stage.open")!.summary!(args)).toBe(want);
  });
});
