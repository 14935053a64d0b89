import { beforeEach, describe, expect, it } from "vitest";
import { useProjects } from "../shell/stores/projects";
import { resetRepoStatus, useRepoStatus } from "./repoStatus";
import { resetGitStores, usePanel } from "./stores";
import { gitViewTitle } from "./viewTitle";

const ROOT = "/p/atlas";
const listed = (paths: string[] | null) =>
  useRepoStatus.setState({ byRoot: { [ROOT]: { repos: paths && paths.map((path) => ({ path })), loading: false, error: null, at: 1 } } });
const view = (repo?: string, root: string | null = ROOT) => ({ id: "v", app: "git", root, state: { byRoot: repo === undefined ? {} : { [root ?? ""]: { repo } } } });

beforeEach(() => {
  resetGitStores();
  resetRepoStatus();
  useProjects.setState({ items: { [ROOT]: { root: ROOT, name: "atlas" } } as never, order: [ROOT], activeRoot: ROOT });
});

describe("a source-control view's title", () => {
  it.each([
    ["all repositories while the list has several", ["", "libs/core"], "*", "atlas · all repos"],
    ["the one repository when a remembered * meets a single one", ["libs/core"], "*", "core"],
    ["the project for a remembered * with only the root repository", [""], "*", "atlas"],
    ["the remembered repository's last segment", ["", "libs/core"], "libs/core", "core"],
    ["the root repository, named by the project, when the remembered one is gone", ["", "tools"], "libs/core", "atlas"],
    ["the first repository when there is none at the root", ["tools/gen", "web"], undefined, "gen"],
    ["the project before the list is known", null, "libs/core", "atlas"],
  ])("names %s", (_name, paths, repo, want) => {
    listed(paths);
    expect(gitViewTitle(view(repo))).toBe(want);
  });

  it("falls back on the root's last choice when the view has none of its own", () => {
    listed(["", "libs/core"]);
    usePanel.setState({ repoByRoot: { [ROOT]: "*" } });
    expect(gitViewTitle(view())).toBe("atlas · all repos");
  });
});
