// What a separate window sends back to the window its view came from: which views go, and
// what a hidden one carries.
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { label: string; payload: { type: string; view?: Record<string, unknown> } }[] = [];
vi.mock("../native", async (original) => ({
  ...(await original<typeof import("../native")>()),
  inDesktopShell: true,
  currentWindowLabel: () => "w2",
  invokeCommand: vi.fn(async (name: string, args?: { label: string; payload: never }) => {
    if (name === "window_send" && args) sent.push({ label: args.label, payload: args.payload });
    if (name === "window_list") return [{ label: "main" }, { label: "w2" }];
    return null;
  }),
}));

import { useStage } from "../shell/stage";
import { freshStage } from "../shell/stage/fixtures";
import { resetWorkspacesForTests } from "./store";
import { returnViews } from "./windows";

beforeEach(() => {
  sent.length = 0;
  localStorage.clear();
  localStorage.setItem("kivo.detachedFrom", JSON.stringify({ w2: "main" }));
  resetWorkspacesForTests();
  freshStage();
});

const returned = () => sent.filter((m) => m.payload.type === "kivo:return-view").map((m) => m.payload.view!);

describe("views sent back", () => {
  it.each([
    ["one boards view", ["boards"], ["boards"]],
    ["two boards views: both go back", ["boards", "boards"], ["boards", "boards"]],
    ["a boards view beside another app's view: only that view", ["boards", "files"], ["files"]],
  ])("%s", async (_name, apps, want) => {
    for (const app of apps.slice(1)) useStage.getState().addView(app, { root: "/p" });
    const stage = useStage.getState();
    expect(Object.values(stage.views).map((v) => v.app)).toEqual(apps);
    expect(await returnViews()).toBe(true);
    expect(returned().map((v) => v.app)).toEqual(want);
    expect(sent.every((m) => m.label === "main")).toBe(true);
  });

  it.each([
    ["with its hidden time when known", 1234, { at: 1234 }],
    ["without a time when none is known", undefined, {}],
  ])("a hidden view goes %s", async (_name, hiddenAt, want) => {
    const id = useStage.getState().addHiddenView("git", { root: "/p", state: { byRoot: { "/p": { tab: "log" } } }, hiddenAt: 5 })!;
    const s = useStage.getState();
    const view = { ...s.views[id]!, hiddenAt };
    if (hiddenAt === undefined) delete view.hiddenAt;
    useStage.setState({ views: { ...s.views, [id]: view } });
    expect(await returnViews()).toBe(true);
    const git = returned().find((v) => v.app === "git");
    expect(git?.hidden).toEqual(want);
  });
});
