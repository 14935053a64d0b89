import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useStageDrag } from "../../shell/stage/dropzones";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { resetGitStores } from "../stores";
import type { RepoInfo } from "../types";
import { viewRootOf } from "../viewState";
import { RepoTree } from "./RepoTree";

const ROOT = "/p/proj";

const info = (path: string, over: Partial<RepoInfo> = {}): RepoInfo => ({
  path,
  name: path ? path.split("/").at(-1)! : "proj",
  parent: path ? "" : null,
  kind: path ? "nested" : "root",
  depth: path ? 1 : 0,
  branch: "main",
  detached: false,
  upstream: null,
  ahead: 0,
  behind: 0,
  changed: 0,
  staged: 0,
  hasConflicts: false,
  error: null,
  ...over,
});

beforeEach(() => {
  resetGitStores();
  resetToasts();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function tree(repos: RepoInfo[]) {
  const select = vi.fn();
  const openInNewView = vi.fn();
  const view = render(<RepoTree root={ROOT} repos={repos} shown="" select={select} openInNewView={openInNewView} />);
  const row = (path: string) => view.container.querySelector<HTMLElement>(`[data-repo="${path}"]`)!;
  return { ...view, select, openInNewView, row };
}

describe("repository tree rows", () => {
  it("title the kind's icon", () => {
    const { row } = tree([info(""), info("mod", { kind: "submodule" }), info("libs/core")]);
    const icon = (path: string) => row(path).querySelector<HTMLElement>("[data-kind]")!.title;
    expect(["", "mod", "libs/core"].map(icon)).toEqual(["Repository", "Submodule", "Nested repository"]);
  });

  it("name their marks: error, conflicts, ahead and behind, changed", () => {
    const { row } = tree([info(""), info("libs/core", { error: "fatal: bad object", hasConflicts: true, ahead: 2, behind: 1, changed: 4 }), info("tools", { ahead: 0, behind: 3 })]);
    const core = row("libs/core");
    expect(core.title).toBe("Nested repository · libs/core\nfatal: bad object");
    expect(core.querySelector<HTMLElement>("[data-repo-error]")!.title).toBe("Error");
    expect(core.querySelector<HTMLElement>("[data-repo-conflicts]")!.title).toBe("Conflicts");
    expect(core.querySelector<HTMLElement>("[data-ahead-behind]")!.title).toBe("2 ahead, 1 behind");
    expect(core.querySelector<HTMLElement>("[data-changed]")!.title).toBe("4 changed");
    expect(row("tools").querySelector<HTMLElement>("[data-ahead-behind]")!.title).toBe("0 ahead, 3 behind");
    // A repository in step with nothing to show carries none of the marks.
    const plain = row("");
    expect(["[data-repo-error]", "[data-repo-conflicts]", "[data-ahead-behind]", "[data-changed]"].map((css) => plain.querySelector(css))).toEqual([null, null, null, null]);
  });

  it.each([
    ["", "."],
    ["libs/core", "libs/core"],
  ])("Copy path of repository %j copies %j", async (path, copied) => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { row } = tree([info(""), info("libs/core")]);
    fireEvent.contextMenu(row(path));
    const item = [...document.querySelectorAll<HTMLButtonElement>("[role=menu] [role=menuitem]")].find((b) => b.textContent === "Copy path")!;
    fireEvent.click(item);
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(copied));
    await waitFor(() => expect(useUi.getState().toasts.map((t) => t.message)).toContain("Path copied"));
  });

  it("a click selects, Alt+click opens beside, and the click that ends a drag does neither", () => {
    const { row, select, openInNewView } = tree([info(""), info("libs/core")]);
    fireEvent.click(row("libs/core"));
    expect(select).toHaveBeenLastCalledWith("libs/core");
    fireEvent.click(row("libs/core"), { altKey: true });
    expect(openInNewView).toHaveBeenLastCalledWith("libs/core");
    select.mockClear();
    openInNewView.mockClear();

    // A press that moves far enough becomes a drag; its release ends it and the click that follows is ignored.
    fireEvent.pointerDown(row("libs/core"), { button: 0, buttons: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { buttons: 1, clientX: 90, clientY: 90 });
    // What is dragged: a source-control view of the project with this repository selected, under its name.
    expect(useStageDrag.getState().drag?.source).toEqual({ kind: "resource", app: "git", root: ROOT, state: { byRoot: { [ROOT]: { repo: "libs/core" } } }, label: "core" });
    expect(useStageDrag.getState().drag?.label).toBe("core");
    fireEvent.pointerUp(window, { button: 0, clientX: 90, clientY: 90 });
    fireEvent.click(row("libs/core"));
    expect(select).not.toHaveBeenCalled();
    expect(openInNewView).not.toHaveBeenCalled();

    // A press released where it began is a plain click.
    fireEvent.pointerDown(row(""), { button: 0, buttons: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(window, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.click(row(""));
    expect(select).toHaveBeenLastCalledWith("");
  });
});

describe("the project a view shows", () => {
  it.each<[string | null, string[], string | null, string | null]>([
    ["/a", ["/a", "/b"], "/b", "/a"],
    ["/gone", ["/a", "/b"], "/b", "/b"],
    [null, ["/a"], "/a", "/a"],
    [null, [], null, null],
    ["/gone", [], null, null],
  ])("own %j with %j open and %j active shows %j", (own, open, active, want) => {
    expect(viewRootOf(own, open, active)).toBe(want);
  });
});
