/**
 * The pull-request reading actions agents use: accounts, one repository's list, a pull
 * request's detail, files, conversations and diff. Each is one back-end command; what the
 * code host answers is data from strangers and is handed back as data, never run.
 */
import { ACTION_CODES, ActionError } from "../../../shell/commands/actionErrors";
import { invokeCommand } from "../../../native";
import type { ActionDescriptor, Args } from "../../registry";

const GROUP = "Pull requests";

function text(args: Args, name: string, required = true): string | null {
  const v = args[name];
  if (v === undefined || v === null) {
    if (required) throw new ActionError(`${name} is required`, ACTION_CODES.INVALID_PARAMS);
    return null;
  }
  if (typeof v !== "string" || !v.trim()) throw new ActionError(`${name} must be a non-empty string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

const keyParam = { key: { type: "string", description: "the pull request: host/project#number" } };

export function pullsActions(): ActionDescriptor[] {
  return [
    {
      id: "pulls.accounts",
      title: "List code-host accounts",
      group: GROUP,
      description: "The connected code-host accounts (kind, host, login); no secret is shown.",
      readOnly: true,
      params: { type: "object", properties: {}, additionalProperties: false },
      run: () => invokeCommand("pr_accounts_list"),
    },
    {
      id: "pulls.list",
      title: "List a repository's pull requests",
      group: GROUP,
      description:
        "One page of a repository's pull requests: `host`, `project` (owner/name), `state` (open, closed, merged, all), optional `query`, `author` (\"me\" or a login) and `cursor` (the `next` of the previous page).",
      readOnly: true,
      params: {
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
      },
      run: (args) => {
        const author = text(args, "author", false);
        return invokeCommand("pr_list", {
          host: text(args, "host"),
          project: text(args, "project"),
          listState: text(args, "state", false) ?? "open",
          query: text(args, "query", false),
          author: author === null ? null : author === "me" ? { kind: "me" } : { kind: "login", login: author },
          cursor: text(args, "cursor", false),
        });
      },
    },
    {
      id: "pulls.get",
      title: "Read a pull request",
      group: GROUP,
      description: "A pull request's detail: title, description, branches, head commit, reviewers, checks.",
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      run: (args) => invokeCommand("pr_get", { key: text(args, "key"), ifChanged: null, since: null }),
    },
    {
      id: "pulls.files",
      title: "List a pull request's changed files",
      group: GROUP,
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      run: (args) => invokeCommand("pr_files", { key: text(args, "key") }),
    },
    {
      id: "pulls.threads",
      title: "Read a pull request's conversations",
      group: GROUP,
      readOnly: true,
      params: { type: "object", properties: keyParam, required: ["key"], additionalProperties: false },
      run: (args) => invokeCommand("pr_threads", { key: text(args, "key") }),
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
        invokeCommand("pr_diff", { key: text(args, "key"), path: text(args, "path", false), root: text(args, "root", false),
          repo: typeof args.repo === "string" ? args.repo : null }),
    },
  ];
}
