import { afterEach, describe, expect, test } from "vitest";
import { useWorkspaces } from "../workspaces";
import { notificationTitle, notificationWorkspace, pruneReferences, referenceKeys } from "./store";

const def = (id: string, name: string, webApps: string[]) => ({ id, name, color: "#000000", projects: [], webApps });
const setWorkspaces = (defs: ReturnType<typeof def>[], current: string | null) =>
  useWorkspaces.setState({ order: defs.map((d) => d.id), defs: Object.fromEntries(defs.map((d) => [d.id, d])), current, satellite: null });

afterEach(() => useWorkspaces.setState({ order: [], defs: {}, current: null, satellite: null }));

describe("which workspace an app's notification speaks for", () => {
  test.each([
    { what: "one of two workspaces lists it", lists: [["mail"], []], current: "b", ws: "a", title: "Work · Mail" },
    { what: "both list it: the shown one, no workspace name", lists: [["mail"], ["mail"]], current: "b", ws: "b", title: "Mail" },
    { what: "a single workspace: no workspace name", lists: [["mail"]], current: "a", ws: "a", title: "Mail" },
    { what: "no workspace lists it", lists: [[], []], current: "a", ws: null, title: "Mail" },
  ])("$what", ({ lists, current, ws, title }) => {
    setWorkspaces(lists.map((apps, i) => def(["a", "b"][i]!, ["Work", "Home"][i]!, apps)), current);
    expect(notificationWorkspace("mail")).toBe(ws);
    expect(notificationTitle("mail", "Mail")).toBe(title);
  });
});

describe("dropping list entries of deleted apps", () => {
  test("a satellite window and a window without workspaces leave the lists alone", async () => {
    expect(await pruneReferences(new Set(), new Set())).toBe(0);
    setWorkspaces([def("a", "Work", ["gone"])], "a");
    useWorkspaces.setState({ satellite: { from: "main", workspace: "a" } });
    expect(await pruneReferences(new Set(), referenceKeys())).toBe(0);
  });
});
