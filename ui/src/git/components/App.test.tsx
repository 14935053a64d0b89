import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { columnKey, noteMeasured, resetColumns } from "../../shell/stage/columns";
import { useProjects } from "../../shell/projects";
import { resetRepoStatus } from "../../shell/repoStatus";
import { resetToasts, useUi } from "../../shell/ui";
import { setGitClient } from "../client";
import { sampleClient, sampleRepo, sampleStatus, type SampleRepo } from "../sample";
import { resetGitStores } from "../stores";
import GitApp, { tagRemote } from "./App";

const ROOT = "/p/proj";
let repo: SampleRepo;

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  repo.work.set("src/app.ts", "export const x = <b>2</b>;\n");
  setGitClient(sampleClient({ "": repo }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  useProjects.setState({ activeRoot: ROOT });
  // A view wide enough for the lists beside the diff.
  registerBuiltinApps();
  resetColumns();
  noteMeasured(columnKey("git", "stage"), 1200);
});
afterEach(() => {
  cleanup();
  setGitClient(null);
});

it("opens a diff as text, stages from it, commits with Ctrl+Enter and undoes", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = container.querySelector('[data-file="src/app.ts"][data-group="unstaged"]');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  fireEvent.click(row);
  await screen.findByTestId("diff-view");
  // Markup in a diff is shown as text, never parsed.
  expect(container.querySelector("[data-testid=diff-view] b")).toBeNull();
  expect(screen.getByTestId("diff-view").textContent).toContain("export const x = <b>2</b>;");
  expect(screen.getByTestId("diff-stats").textContent).toBe("+1 −1");

  fireEvent.click(screen.getByText("Stage file"));
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"][data-group="staged"]')).not.toBeNull());
  expect(screen.queryByTestId("diff-pane")).toBeNull();

  const box = screen.getByTestId("commit-message") as HTMLTextAreaElement;
  expect(box.placeholder).toBe('Message (Ctrl+Enter to commit on "main")');
  fireEvent.change(box, { target: { value: "Change x" } });
  fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
  const done = await waitFor(() => {
    const t = useUi.getState().toasts.find((x) => x.message === "Committed 1 file to main");
    expect(t?.action?.label).toBe("Undo");
    return t!;
  });
  await waitFor(() => expect(screen.getByText("No changes — working tree clean.")).toBeTruthy());
  expect(container.querySelector('[data-commit] ')?.textContent).toContain("Change x");

  await act(async () => {
    await done.action!.run();
  });
  expect(sampleStatus(repo).files).toEqual([expect.objectContaining({ path: "src/app.ts", x: "M", y: "." })]);
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"][data-group="staged"]')).not.toBeNull());
});

it("lists the branch and the history", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(container.querySelector('[data-branch="main"]')?.textContent).toContain("✓"));
  expect(container.querySelector("[data-commit]")?.textContent).toContain("Initial commit");
  expect(container.querySelector('[data-ref="head"]')?.textContent).toBe("main");
});

it("says so when the project has no repository", async () => {
  setGitClient(sampleClient({}));
  render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No Git repositories found in this project.");
});

it("in a narrow view the lists fill it until a diff opens, and Back brings them again", async () => {
  repo.work.set("src/app.ts", "export const x = 3;\n");
  act(() => noteMeasured(columnKey("git", "stage"), 500));
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = container.querySelector('[data-file="src/app.ts"][data-group="unstaged"]');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  expect(container.querySelector("[data-column-state=fill]")).not.toBeNull();
  fireEvent.click(row);
  await screen.findByTestId("diff-view");
  expect(container.querySelector('[aria-label="Changes"]')).toBeNull();
  fireEvent.click(screen.getByText("Back (Esc)"));
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"]')).not.toBeNull());
  expect(screen.queryByTestId("diff-pane")).toBeNull();
});

it("the remotes, stashes and tags sections say when they are empty", async () => {
  const { usePanel } = await import("../stores");
  usePanel.getState().setAllOpen(true);
  render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No remotes.");
  await screen.findByText("No stashes.");
  await screen.findByText("No tags.");
});

it.each([
  [null, null],
  [[], null],
  [[{ name: "upstream" }, { name: "origin" }], "origin"],
  [[{ name: "upstream" }, { name: "fork" }], "upstream"],
])("a tag from remotes %j is pushed to %s", (remotes, want) => {
  expect(tagRemote(remotes)).toBe(want);
});
