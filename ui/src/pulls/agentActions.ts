/**
 * The pull-request reading actions agents use: accounts, one repository's list, a pull
 * request's detail, files, conversations and diff (the others are in ./agentWork). Each is one back-end command; what the
 * code host answers is data from strangers and is handed back as data, never run.
 */
import type { ActionDescriptor, Args, RunContext } from "../agents";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { resolveProject } from "../shell/commands/actionContext";
import { pullsClient } from "./client";
import { keyOf, leanDetail, pullsWorkActions, withoutChoices } from "./agentWork";

/**
 * The pull-request status of one project root as soon as the back end has answered it (null
 * when there is none to give); the status code loads on the first call.
 */
async function projectStatusNow(root: string, force: boolean, signal?: AbortSignal): Promise<unknown> {
  const status = await import("./project/status");
  return status.projectStatusNow(root, force, signal);
}

const GROUP = "Pull requests";

function text(args: Args, name: string, required?: true): string;
function text(args: Args, name: string, required: boolean): string | null;
function text(args: Args, name: string, required = true): string | null {
  const v = args[name];
  if (v === undefined || v === null) {
    if (required) throw new ActionError(`${name} is required`, ACTION_CODES.INVALID_PARAMS);
    return null;
  }
  if (typeof v !== "string" || !v.trim()) throw new ActionError(`${name} must be a non-empty string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

/** A text argument as given, the empty one included; null when it is left out. */
function asGiven(args: Args, name: string): string | null {
  const v = args[name];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string") throw new ActionError(`${name} must be a string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

/**
 * The project whose status is asked: the one named (by root or name), else the caller's or the
 * active one. An absolute path not open yet is taken as it stands: a project the agent has
 * just asked to open is waited for briefly.
 */
function statusRoot(args: Args, context: RunContext): { root: string; notOpen: ActionError | null } {
  try {
    return { root: resolveProject(args.project, context.caller), notOpen: null };
  } catch (e) {
    const given = typeof args.project === "string" ? args.project.trim() : "";
    if (e instanceof ActionError && e.code === ACTION_CODES.INVALID_PARAMS && given.startsWith("/"))
      return { root: given.length > 1 ? given.replace(/\/+$/, "") : given, notOpen: e };
    throw e;
  }
}

const listParams = {
  type: "object",
  properties: {
    host: { type: "string" },
    project: { type: "string" },
    state: { type: "string", enum: ["open", "closed", "merged", "all"] },
    query: { type: "string" },
    author: { type: "string" },
    cursor: { type: "string" },
  },
  required: ["host", "project"],
  additionalProperties: false,
};

const keyParam = { key: { type: "string", description: "the pull request: host/project#number" } };

/** The back end's reader refusing an argument of the command: the agent's to mend, as any bad argument. */
const READER_REFUSAL = /^invalid args `[^`]*` for command `[^`]*`: /;

function readerRefusalIsInvalid(action: ActionDescriptor): ActionDescriptor {
  const run = action.run;
  return {
    ...action,
    run: async (args, context) => {
      try {
        return await run(args, context);
      } catch (e) {
        const message = e instanceof Error ? e.message : String(e);
        const settled = e instanceof ActionError && e.code !== ACTION_CODES.FAILED;
        if (!settled && READER_REFUSAL.test(message)) throw new ActionError(message, ACTION_CODES.INVALID_PARAMS);
        throw e;
      }
    },
  };
}

export function pullsActions(): ActionDescriptor[] {
  return readingActions().map(readerRefusalIsInvalid);
}

function readingActions(): ActionDescriptor[] {
  return [
    ...pullsWorkActions(),
    {
      id: "pulls.projectStatus",
      title: "Pull-request status of a project",
      group: GROUP,
      description:
        "Per git repository of a project: branch, upstream, head, remotes, code-host `link`, the branch's pull request `branchPr` (its `key` serves the pulls actions) and how many more, open count, default branch, `error` / a remote's `problem`. `force` skips the 45 s cache.",
      readOnly: true,
      params: {
        type: "object",
        properties: {
          project: { type: "string", description: "Root path or name (default: caller's, else active project)" },
          force: { type: "boolean" },
        },
        additionalProperties: false,
      },
      run: async (args, context) => {
        if (args.force !== undefined && args.force !== null && typeof args.force !== "boolean")
          throw new ActionError("force must be true or false", ACTION_CODES.INVALID_PARAMS);
        const { root, notOpen } = statusRoot(args, context);
        const status = await projectStatusNow(root, args.force === true, context.signal);
        if (status) return status;
        if (context.signal.aborted) throw new ActionError(`No answer yet for the project ${root}.`, ACTION_CODES.TIMEOUT);
        throw notOpen ?? new ActionError(`No pull-request status for ${root}: the project is no longer open.`, ACTION_CODES.NOT_AVAILABLE_NOW);
      },
    },
    {
      id: "pulls.accounts",
      title: "List code-host accounts",
      group: GROUP,
      description: "The connected code-host accounts (kind, host, login); no secret is shown.",
      readOnly: true,
      params: { type: "object", properties: {}, additionalProperties: false },
      run: () => pullsClient.accounts(),
    },
    {
      id: "pulls.list",
      title: "List a repository's pull requests",
      group: GROUP,
      description:
        "One page of a repository's pull requests: `host`, `project` (owner/name), `state` (open, closed, merged, all), optional `query`, `author` (\"me\" or a login) and `cursor` (the `next` of the previous page).",
      readOnly: true,
      params: listParams,
      checks: withoutChoices(listParams, "state"),
      run: (args) => {
        // The host and project, an author's login and a cursor reach the back end as given,
        // empty ones too: it reads them itself and refuses in its own words ("invalid pull
        // request key …", "invalid user name", "invalid page").
        const author = asGiven(args, "author");
        return pullsClient.list<unknown>(
          asGiven(args, "host") ?? "",
          asGiven(args, "project") ?? "",
          asGiven(args, "state") ?? "open",
          // A blank search is no search, as in the window's list; any other text reaches the
          // back end, which words its own refusal ("invalid search").
          typeof args.query === "string" && !args.query.trim() ? null : text(args, "query", false),
          author === null ? null : author === "me" ? { kind: "Me" } : { kind: "Login", login: author },
          asGiven(args, "cursor"),
        );
      },
    },
    {
      id: "pulls.get",
      title: "Read a pull request",
      group: GROUP,
      description: "A pull request's detail: title, description, branches, head commit, reviewers, checks.",
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      returns: "the pull request: members that are false or null are left out, and so are its key and its parts; users are logins, `reviewers` {state: [logins]}, `labels` names; `cannot` lists what the host or the user cannot do here (comment, approve, merge, update, resolveThreads…), `limits` the host's limits",
      run: async (args) => leanDetail(await pullsClient.get<unknown>(keyOf(args))),
    },
    {
      id: "pulls.files",
      title: "List a pull request's changed files",
      group: GROUP,
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      run: (args) => pullsClient.files<unknown>(keyOf(args)),
    },
    {
      id: "pulls.threads",
      title: "Read a pull request's conversations",
      group: GROUP,
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      run: (args) => pullsClient.threads<unknown>(keyOf(args)),
    },
    {
      id: "pulls.diff",
      title: "Read a pull request's diff",
      group: GROUP,
      description:
        "The unified diff of a pull request, or of one `path`; with `root` (an open project) and `repo` (its repository) it is made in the local clone, else asked of the code host.",
      readOnly: true,
      params: {
        type: "object",
        properties: { ...keyParam, path: { type: "string" }, root: { type: "string" }, repo: { type: "string" } },
        required: ["key"],
        additionalProperties: false,
      },
      run: (args) =>
        pullsClient.diff<unknown>(keyOf(args), text(args, "path", false), text(args, "root", false),
          typeof args.repo === "string" ? args.repo : null),
    },
  ];
}
