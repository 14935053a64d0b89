import { describe, expect, it } from "vitest";
import {
  agentCount,
  busyElsewhere,
  droppedProject,
  lookWords,
  menuDigit,
  projectMenuPlacement,
  projectMenuRows,
  releasedOutside,
  selectedTab,
  signalsOfRoots,
  tabAccessibleName,
  tabTitle,
} from "./projectTabs";
import { fakeSessions } from "../testing/fakeSessions";

describe("tab wording", () => {
  it.each([
    [1, "1 terminal needs a look"],
    [2, "2 terminals need a look"],
    [11, "11 terminals need a look"],
  ])("%i terminals: %s", (n, text) => expect(lookWords(n)).toBe(text));

  it.each([
    [
      "a plain project in third place",
      { name: "api", root: "/src/api", position: 3 },
      "api\n/src/api\nCtrl+3",
      "api",
    ],
    [
      "a loading stray project with one agent and two terminals, tenth",
      { name: "web", root: "/src/web", loading: true, strayIn: "Client", agents: 1, look: 2, position: 10 },
      "web\n/src/web\nReading files…\nRemoved from Client — close it once its edits are saved\n1 agent working\n2 terminals need a look",
      "web, removed from Client, 2 terminals need a look, 1 agent working",
    ],
    [
      "three agents and one terminal",
      { name: "cli", root: "/cli", agents: 3, look: 1, position: 1 },
      "cli\n/cli\n3 agents working\n1 terminal needs a look\nCtrl+1",
      "cli, 1 terminal needs a look, 3 agents working",
    ],
  ])("%s", (_name, facts, title, label) => {
    expect(tabTitle(facts)).toBe(title);
    expect(tabAccessibleName(facts)).toBe(label);
  });
});

describe("the selected tab", () => {
  it.each([
    ["/b", ["/a", "/b"], "/a", "/b"],
    ["/gone", ["/a", "/b"], "/a", "/a"],
    [null, ["/a", "/b"], "/b", "/b"],
    [null, ["/a"], null, null],
    [null, [], "/a", null],
  ])("view %s among %j with %s active selects %s", (view, order, active, want) => {
    expect(selectedTab(view, order, active)).toBe(want);
  });
});

describe("per-project signals", () => {
  it("counts terminals needing a look with their most urgent tone, and working agents", () => {
    const tabs = [
      { id: "1", root: "/a", status: "unseen" },
      { id: "2", root: "/a", status: "error" },
      { id: "3", root: "/a", activity: "working", program: "claude" },
      { id: "4", root: "/b", activity: "working", program: "vim" },
      { id: "5", root: "/b", status: "needs-input" },
      { id: "6", status: "error" },
    ];
    expect(signalsOfRoots(tabs, fakeSessions())).toEqual({
      "/a": { look: 2, tone: "danger", agents: 1 },
      "/b": { look: 1, tone: "warning", agents: 0 },
    });
  });

  it("asks the terminal area which statuses need a look, their tone and which programs are agents", () => {
    const tabs = [
      { id: "1", root: "/a", status: "unseen" },
      { id: "2", root: "/a", status: "error" },
      { id: "3", root: "/a", activity: "working", program: "vim" },
    ];
    const seen: (string | null | undefined)[][] = [];
    const terminals = fakeSessions({
      needsLook: (a) => a === "error",
      lookTone: (as) => (seen.push([...as]), "warning"),
      isAgent: (p) => p === "vim",
    });
    expect(signalsOfRoots(tabs, terminals)).toEqual({ "/a": { look: 1, tone: "warning", agents: 1 } });
    expect(seen).toEqual([["error"]]);
  });
});

describe("per-project signals of the shown workspace", () => {
  // Project /a is open in workspaces w1 and w2; tab 5 has not been given a workspace yet.
  const tabs = [
    { id: "1", root: "/a", workspace: "w1", status: "error" },
    { id: "2", root: "/a", workspace: "w2", status: "needs-input" },
    { id: "3", root: "/a", workspace: "w2", activity: "working", program: "claude" },
    { id: "4", root: "/b", workspace: "w1", activity: "working", program: "claude" },
    { id: "5", root: "/b", workspace: null, status: "unseen" },
  ];
  it.each<[string, string | null | undefined, Record<string, { look: number; tone: string | null; agents: number }>]>([
    ["w1: the parked workspace's terminals of the same project do not count", "w1", { "/a": { look: 1, tone: "danger", agents: 0 }, "/b": { look: 0, tone: null, agents: 1 } }],
    ["w2", "w2", { "/a": { look: 1, tone: "warning", agents: 1 } }],
    ["a workspace with no terminals", "w3", {}],
    ["no workspace shown: every terminal", "", { "/a": { look: 2, tone: "warning", agents: 1 }, "/b": { look: 1, tone: "info", agents: 1 } }],
    ["no workspace given: every terminal", undefined, { "/a": { look: 2, tone: "warning", agents: 1 }, "/b": { look: 1, tone: "info", agents: 1 } }],
  ])("%s", (_name, workspace, want) => {
    expect(signalsOfRoots(tabs, fakeSessions(), workspace)).toEqual(want);
  });

  const signals = {
    "/a": { look: 2, tone: "danger" as const, agents: 0 },
    "/b": { look: 0, tone: null, agents: 2 },
    "/c": { look: 0, tone: null, agents: 1 },
  };
  it.each<[string | null | undefined, number]>([
    ["/a", 0],
    ["/b", 2],
    ["/gone", 0],
    [null, 3],
    [undefined, 3],
  ])("agents working in %s: %i", (root, n) => expect(agentCount(signals, root)).toBe(n));

  it.each<[string | null, string[], boolean]>([
    ["/a", ["/a", "/b"], true],
    ["/b", ["/a", "/b"], false],
    ["/b", ["/b", "/c"], true],
    ["/a", ["/a"], false],
    [null, ["/a", "/c"], true],
    ["/c", [], false],
  ])("agents busy beside %s among %j: %s", (root, roots, want) => expect(busyElsewhere(signals, root, roots)).toBe(want));
});

describe("project menu rows", () => {
  const open = [
    { root: "/src/api", name: "api" },
    { root: "/src/web", name: "web" },
  ];
  const recent = ["/src/api", "/home/u/notes", "/src/tools", "/x/a1", "/x/a2", "/x/a3", "/x/a4", "/x/a5", "/x/a6", "/x/a7", "/x/a8"];
  it.each([
    ["", ["/src/api", "/src/web"], ["/home/u/notes", "/src/tools", "/x/a1", "/x/a2", "/x/a3"]],
    ["WEB", ["/src/web"], []],
    ["src", ["/src/api", "/src/web"], ["/src/tools"]],
    ["  notes ", [], ["/home/u/notes"]],
    ["/x/", [], ["/x/a1", "/x/a2", "/x/a3", "/x/a4", "/x/a5", "/x/a6", "/x/a7", "/x/a8"]],
    ["zzz", [], []],
  ])("query %j", (query, openRows, recentRows) => {
    expect(projectMenuRows(open, recent, query)).toEqual({ open: openRows, recent: recentRows });
  });
});

describe("project menu placement", () => {
  const win = { width: 1200, height: 800 };
  it.each([
    ["under the anchor", { left: 300, top: 10, bottom: 34 }, 400, win, { left: 294, top: 40, width: 340, maxHeight: 560 }],
    ["kept off the left edge", { left: 4, top: 10, bottom: 34 }, 400, win, { left: 8, top: 40, width: 340, maxHeight: 560 }],
    ["kept off the right edge", { left: 1100, top: 10, bottom: 34 }, 400, win, { left: 852, top: 40, width: 340, maxHeight: 560 }],
    ["above an anchor low in the window", { left: 300, top: 700, bottom: 724 }, 400, win, { left: 294, top: 294, width: 340, maxHeight: 560 }],
    ["not above for a small overflow", { left: 300, top: 380, bottom: 400 }, 400, win, { left: 294, top: 406, width: 340, maxHeight: 560 }],
    ["without an anchor", null, 400, win, { left: 80, top: 48, width: 340, maxHeight: 560 }],
    ["in a short window, above as far as the edge allows", { left: 300, top: 10, bottom: 34 }, 900, { width: 1200, height: 300 }, { left: 294, top: 8, width: 340, maxHeight: 284 }],
  ])("%s", (_name, anchor, height, w, want) => {
    expect(projectMenuPlacement(anchor, height, w)).toEqual(want);
  });
});

describe("tearing off and dropping", () => {
  const win = { width: 1000, height: 700 };
  it.each([
    ["inside", { clientX: 500, clientY: 300, screenX: 600, screenY: 400 }, false],
    ["8 px left of the window", { clientX: -8, clientY: 300, screenX: 92, screenY: 400 }, false],
    ["9 px left of the window", { clientX: -9, clientY: 300, screenX: 91, screenY: 400 }, true],
    ["below the window", { clientX: 500, clientY: 720, screenX: 600, screenY: 820 }, true],
    ["a release reported at the screen origin", { clientX: -100, clientY: -100, screenX: 0, screenY: 0 }, false],
  ])("%s", (_name, e, want) => expect(releasedOutside(e, win)).toBe(want));

  const data = (values: Record<string, string>) => ({ getData: (t: string) => values[t] ?? "" });
  it.each([
    ["from this window", { "application/x-kivo-project": "/a", "application/x-kivo-project-window": "main" }, "/a"],
    ["naming no window", { "application/x-kivo-project": "/a" }, "/a"],
    ["from another window", { "application/x-kivo-project": "/a", "application/x-kivo-project-window": "2" }, null],
    ["no project", { "text/plain": "/a" }, null],
  ])("a drop %s", (_name, values, want) => expect(droppedProject(data(values), "main")).toBe(want));

  it.each([
    [{ key: "3", code: "Digit3", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, 3],
    [{ key: "3", code: "Digit3", ctrlKey: true, metaKey: true, altKey: false, shiftKey: false }, null],
    [{ key: "0", code: "Digit0", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, null],
    [{ key: "3", code: "Digit3", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, null],
    // Only Meta beside Ctrl takes the key away; Shift (which turns "3" into "#") and Alt do not.
    [{ key: "#", code: "Digit3", ctrlKey: true, metaKey: false, altKey: false, shiftKey: true }, 3],
    [{ key: "3", code: "Digit3", ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, 3],
  ])("menu digit %j", (e, want) => expect(menuDigit(e)).toBe(want));
});
