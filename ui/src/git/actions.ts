/**
 * Source control for agents: the repositories of a project, their status, history,
 * diffs and references, every change as one operation object, and creating a
 * repository. The actions run in the window because the project is named the way the
 * window knows it (root path or name, defaulting to the caller's project) and because
 * a change reloads what the window's source-control views show.
 */
import { ACTION_CODES, ActionError, PROJECT_NEEDS, type ActionContext } from "../shell/commands/actionErrors";
import { resolveProject } from "../shell/commands/actionContext";
import { useProjects } from "../shell/stores/projects";
import { refresh } from "./repoStatus";
import { gitOpSummary } from "../shell/stores/activity";
import { errorText } from "../shell/stores/ui";
import { gitClient, LOG_PAGE } from "./client";
import { repoKey, resolveSelection } from "./model";
import { checkGitOp } from "./opCheck";
import { loadAll, repoList, useRepoData } from "./stores";
import type { DiffSpec, GitOp, GitStatus } from "./types";
import { commandRepo } from "./viewState";

type Args = Record<string, unknown>;

/** The shape the window's action registry takes; kept structural so the area depends on no other app. */
export interface GitActionDescriptor {
  id: string;
  title: string;
  group: string;
  description: string;
  params: Record<string, unknown>;
  /** What the registry checks before the run, where the run's own check has the words. */
  checks?: Record<string, unknown>;
  readOnly: boolean;
  tool?: boolean;
  askEveryTime?: boolean;
  when: () => boolean;
  needs: string;
  summary: (args: Args) => string;
  run: (args: Args, context: { caller: ActionContext }) => Promise<unknown>;
}

/** The most commits one history call answers, so an agent cannot ask for an unbounded list. */
export const MAX_LOG_LIMIT = 500;

const PROJECT = { type: "string", description: "Root path or name (default: caller's, else active project)" };
const REPO = {
  type: "string",
  description: 'Path in the project ("" = root; see git.repos); default: source control\'s, else the root',
};

function invalid(id: string, message: string): never {
  throw new ActionError(`${id}: ${message}`, ACTION_CODES.INVALID_PARAMS);
}

/** Refuses keys the action does not take, so a misspelt argument is not silently ignored. */
function checkKeys(id: string, args: Args, allowed: readonly string[]): void {
  for (const key of Object.keys(args)) {
    if (!allowed.includes(key)) invalid(id, `unknown argument \`${key}\` (takes ${allowed.map((k) => `\`${k}\``).join(", ")})`);
  }
}

function optString(id: string, args: Args, key: string): string | null {
  const v = args[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string") invalid(id, `\`${key}\` must be a string`);
  return v;
}

function optCount(id: string, args: Args, key: string, max: number): number | null {
  const v = args[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > max) invalid(id, `\`${key}\` must be a whole number from 0 to ${max}`);
  return v;
}

function optObject(id: string, args: Args, key: string): Args | null {
  const v = args[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "object" || Array.isArray(v)) invalid(id, `\`${key}\` must be an object`);
  return v as Args;
}

function rootOf(args: Args, context: { caller: ActionContext }): string {
  return resolveProject(args.project, context.caller);
}

/** The repository named, else the one the user looks at in source control, else the root repository. */
function repoOf(id: string, root: string, args: Args): string {
  const given = optString(id, args, "repo");
  if (given !== null) return given.replace(/^\/+|\/+$/g, "");
  const shown = resolveSelection(repoList(root), commandRepo(root));
  return shown === null || shown === "*" ? "" : shown;
}

/** The back end's failure texts reach the agent unchanged. */
async function answer<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (failure) {
    if (failure instanceof ActionError) throw failure;
    throw new ActionError(errorText(failure), ACTION_CODES.FAILED);
  }
}

const hasProject = () => useProjects.getState().activeRoot !== null || Object.keys(useProjects.getState().items).length > 0;

function action(
  id: string,
  title: string,
  description: string,
  properties: Record<string, unknown>,
  run: (args: Args, root: string) => Promise<unknown>,
  extra: Partial<GitActionDescriptor> & { required?: string[] } = {},
): GitActionDescriptor {
  const { required, ...rest } = extra;
  const keys = Object.keys(properties);
  return {
    id,
    title,
    group: "Git",
    description,
    params: { type: "object", properties, ...(required ? { required } : {}), additionalProperties: false },
    readOnly: true,
    when: hasProject,
    needs: PROJECT_NEEDS,
    summary: () => title.toLowerCase(),
    run: async (raw, context) => {
      const args = raw ?? {};
      checkKeys(id, args, keys);
      const root = rootOf(args, context);
      return answer(() => run(args, root));
    },
    ...rest,
  };
}

/**
 * The status as an agent reads it: what is worth saying, and each file in git's own short
 * form, so the answer stays about as long as `git status --porcelain`.
 */
export function agentStatus(s: GitStatus): Args {
  const out: Args = { branch: s.branch };
  if (s.detached) Object.assign(out, { detached: true, oid: s.oid });
  if (s.upstream) Object.assign(out, { upstream: s.upstream, ahead: s.ahead, behind: s.behind });
  if (s.stashes > 0) out.stashes = s.stashes;
  if (s.state) out.state = s.state;
  const side = (c: string) => (!c || c === "." ? " " : c);
  out.files = s.files.map((f) => `${side(f.x)}${side(f.y)} ${f.origPath ? `${f.origPath} -> ` : ""}${f.path}${f.submodule ? " (submodule)" : ""}`);
  return out;
}

function reloadAfterChange(root: string, repo: string): void {
  // Views that show the repository pick the change up at once; others on their next look.
  if (useRepoData.getState().byKey[repoKey(root, repo)]) void loadAll(root, repo);
  void refresh(root);
}

export function gitActions(): GitActionDescriptor[] {
  const c = () => gitClient();
  return [
    action(
      "git.repos",
      "List repositories",
      "A project's git repositories (root, submodules, nested clones): path, kind, branch, upstream, ahead/behind, changed files.",
      { project: PROJECT, force: { type: "boolean", description: "Rescan the folders" } },
      async (args, root) => {
        const force = args.force;
        if (force !== undefined && force !== null && typeof force !== "boolean") invalid("git.repos", "`force` must be true or false");
        return c().repos(root, { force: force === true });
      },
      { tool: true },
    ),
    action(
      "git.status",
      "Repository status",
      "A repository's `branch` (null if detached: `detached`, `oid`), `upstream`, `ahead`, `behind`, `stashes`, operation in progress (`state`) and `files` as `git status --porcelain` lines (\"XY path\", \"XY old -> new\").",
      { project: PROJECT, repo: REPO },
      async (args, root) => agentStatus(await c().status(root, repoOf("git.status", root, args))),
      { tool: true },
    ),
    action(
      "git.log",
      "History",
      `The commits of a revision (default: the current branch), newest first; skip and limit page through them (limit ${LOG_PAGE} by default, at most ${MAX_LOG_LIMIT}).`,
      {
        project: PROJECT,
        repo: REPO,
        rev: { type: "string", description: "A branch, tag or commit id." },
        path: { type: "string", description: "Only commits that touch this file or folder." },
        skip: { type: "integer", minimum: 0 },
        limit: { type: "integer", minimum: 0, maximum: MAX_LOG_LIMIT },
      },
      async (args, root) =>
        c().log(root, repoOf("git.log", root, args), {
          rev: optString("git.log", args, "rev"),
          path: optString("git.log", args, "path"),
          skip: optCount("git.log", args, "skip", Number.MAX_SAFE_INTEGER) ?? 0,
          limit: optCount("git.log", args, "limit", MAX_LOG_LIMIT) ?? LOG_PAGE,
        }),
    ),
    action(
      "git.diff",
      "Diff",
      'A unified diff (text, and whether it was cut at 2 MB). spec picks what: {"kind": "worktree"} (unstaged, the default), {"kind": "index"} (staged), {"kind": "untracked", "path"}, {"kind": "commit", "sha"}, {"kind": "stash", "index"}; each but untracked takes an optional "path".',
      { project: PROJECT, repo: REPO, spec: { type: "object", description: "What to compare; see the description." } },
      async (args, root) => {
        const spec = (optObject("git.diff", args, "spec") ?? { kind: "worktree" }) as DiffSpec;
        return c().diff(root, repoOf("git.diff", root, args), spec);
      },
    ),
    action("git.branches", "Branches", "The local and remote-tracking branches with upstreams, ahead/behind and their last commit.", { project: PROJECT, repo: REPO }, async (args, root) =>
      c().branches(root, repoOf("git.branches", root, args)),
    ),
    action("git.remotes", "Remotes", "The remotes with their fetch and push addresses.", { project: PROJECT, repo: REPO }, async (args, root) =>
      c().remotes(root, repoOf("git.remotes", root, args)),
    ),
    action("git.stashes", "Stashes", "The stash entries, newest first.", { project: PROJECT, repo: REPO }, async (args, root) =>
      c().stashes(root, repoOf("git.stashes", root, args)),
    ),
    action("git.tags", "Tags", "The tags with their targets and, for annotated tags, their messages.", { project: PROJECT, repo: REPO }, async (args, root) =>
      c().tags(root, repoOf("git.tags", root, args)),
    ),
    action(
      "git.op",
      "Git operation",
      'Changes a repository: one operation object in op, named by its own "op" key, e.g. {"op": "stage", "paths": []} (all), {"op": "commit", "message": "…"}, {"op": "checkout", "target": "main"}, {"op": "push"}, {"op": "fetch", "all": true}. Answers the text git printed. Asks the user every time.',
      { project: PROJECT, repo: REPO, op: { type: "object", description: 'The operation, e.g. {"op": "commit", "message": "Fix"}.' } },
      async (args, root) => {
        // The repository is read before the operation, as the command reads its arguments.
        const repo = repoOf("git.op", root, args);
        // Checked against the table of operations here, so a wrong key or value never starts a
        // request; the agent reads the refusal the command itself would give.
        const refusal = args.op === undefined ? "command git_op missing required key op" : checkGitOp(args.op);
        if (refusal) throw new ActionError(`invalid args \`op\` for command \`git_op\`: ${refusal}`, ACTION_CODES.INVALID_PARAMS);
        const op = args.op as GitOp;
        try {
          const output = await c().op(root, repo, op);
          return { ok: true, output };
        } finally {
          reloadAfterChange(root, repo);
        }
      },
      {
        readOnly: false,
        askEveryTime: true,
        required: ["op"],
        // Any `op` reaches the run, which refuses it with the table's own reason.
        checks: { type: "object", properties: { project: PROJECT, repo: REPO, op: {} }, additionalProperties: false },
        summary: gitOpSummary,
      },
    ),
    action(
      "git.init",
      "Create repository",
      'Runs "git init" in a folder of the project (path relative to its root; default the root itself) and answers that path.',
      { project: PROJECT, path: { type: "string", description: "The folder, relative to the project root." } },
      async (args, root) => {
        const path = await c().init(root, optString("git.init", args, "path") ?? "");
        void refresh(root, { force: true });
        return { path };
      },
      { readOnly: false, summary: () => "create a git repository" },
    ),
  ];
}
