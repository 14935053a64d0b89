import { beforeEach, describe, expect, it } from "vitest";
import { useProjects } from "../shell/stores/projects";
import { freshStage } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage/store";
import { resetToasts, useUi } from "../shell/stores/ui";
import { chooseRepo, NO_REPOSITORY } from "./operations";
import { setRepoFetcher, useRepoStatus, type RepoRecord } from "./repoStatus";
import { resetGitStores } from "./stores";

const ROOT = "/p/a";
const repos = (list: RepoRecord[] | null) =>
  useRepoStatus.setState({ byRoot: { [ROOT]: { repos: list, loading: false, error: null, at: 1 } } });

beforeEach(() => {
  freshStage();
  resetGitStores();
  resetToasts();
  useUi.setState({ quickPick: null });
  useProjects.setState({ order: [ROOT], activeRoot: ROOT });
  useRepoStatus.setState({ byRoot: {} });
});

describe("the repository of a palette Git command", () => {
  it("asks the store once when it knows nothing, and says so when the project has no repository", async () => {
    let asked = 0;
    setRepoFetcher(async () => {
      asked++;
      return [];
    });
    expect(await chooseRepo(ROOT, "pull")).toBeNull();
    expect(asked).toBe(1);
    expect(useUi.getState().toasts.at(-1)?.message).toBe(NO_REPOSITORY);
  });

  it("takes the only repository at once", async () => {
    repos([{ path: "", branch: "main" }]);
    expect(await chooseRepo(ROOT, "fetch")).toBe("");
    expect(useUi.getState().quickPick).toBeNull();
  });

  it("takes the repository chosen in the project's source-control view", async () => {
    repos([{ path: "" }, { path: "libs/core" }]);
    useStage.getState().addView("git", { root: ROOT, state: { byRoot: { [ROOT]: { repo: "libs/core", diff: null } } } });
    expect(await chooseRepo(ROOT, "push")).toBe("libs/core");
  });

  it("asks which of several, naming the project root and each branch", async () => {
    repos([{ path: "", name: "app", branch: "main" }, { path: "libs/core", name: "core", branch: null }]);
    useStage.getState().addView("git", { root: ROOT, state: { byRoot: { [ROOT]: { repo: "*", diff: null } } } });
    const chosen = chooseRepo(ROOT, "push");
    await Promise.resolve();
    await Promise.resolve();
    const pick = useUi.getState().quickPick as { title: string; placeholder: string; items: { id: string; label: string; detail: string; hint?: string }[]; onPick(i: unknown): void };
    expect(pick.title).toBe("Push");
    expect(pick.placeholder).toBe("Pick a repository…");
    expect(pick.items).toEqual([
      { id: "", label: "app", detail: "(project root)", hint: "main" },
      { id: "libs/core", label: "core", detail: "libs/core" },
    ]);
    pick.onPick(pick.items[1]);
    expect(await chosen).toBe("libs/core");
  });
});
