/**
 * The pull-request actions past reading: the inbox and marks, the review (comments, replies,
 * verdicts), the pull request's state, people, labels and text, merging, checking out and
 * creating, the sign-ins and the private refs. Each runs one or a few back-end commands, which
 * keep every guard of the window's own buttons (read-only sign-ins, merging switched off, the
 * head the merge or verdict was meant for); the effect table decides which ask the user first.
 * What the host answers is data from strangers, handed back as data.
 */
import type { ActionDescriptor, Args, RunContext } from "../agents";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { resolveProject } from "../shell/commands/actionContext";
import { useSettings } from "../shell/stores/settings";
import { backend } from "../native";
import { pullsClient } from "./client";
import { parseKey, type Scope } from "./model";
import { reloadLists } from "./listCache";
import { type CheckoutInfo } from "./checkout/client";
import { checkProjects } from "./project/status";
import { newClientId } from "./review/reviewClient";

/** What these actions ask of the rest of the area (diff anchors, opening a pull request), loaded on their first call. */
const pullsAgentHelpers = (): Promise<typeof import("./agentHelpers")> => import("./agentHelpers");

const GROUP = "Pull requests";

/**
 * A merge the user's own setting keeps from kivo ("Merging from kivo is off") is refused, not
 * failed: only the user turns it on, so the agent asks them rather than trying again.
 */
export function mergeRefusedOr(failure: unknown): unknown {
  const message = failure instanceof Error ? failure.message : String(failure);
  return /^(bad:)*Merging from kivo is off\b/.test(message) ? new ActionError(message, ACTION_CODES.DENIED) : failure;
}

async function merging<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (failure) {
    throw mergeRefusedOr(failure);
  }
}

type Schema = Record<string, unknown>;

const keyParam = { key: { type: "string", description: "the pull request: host/project#number (pulls.projectStatus and pulls.inbox give it)" } };
const projectParams = {
  project: { type: "string", description: "Root path or name (default: caller's, else active project)" },
  repo: { type: "string", description: "The repository within the project, as pulls.projectStatus lists it (default: the project's own, \"\")." },
};

function object(properties: Schema, required: string[] = []): Schema {
  return { type: "object", properties, ...(required.length ? { required } : {}), additionalProperties: false };
}

function text(args: Args, name: string): string {
  const v = args[name];
  if (typeof v !== "string" || !v.trim()) throw new ActionError(`${name} must be a non-empty string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

/**
 * A comment's text as given: an empty or blank one reaches the back end, whose own refusal
 * ("the comment is empty") is the one the window's composer meets, after its earlier checks.
 */
function bodyText(args: Args, name = "body"): string {
  const v = args[name];
  if (typeof v !== "string") throw new ActionError(`${name} must be a string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

/**
 * An identifier or commit as given, the empty text included: the back end checks its form
 * after its earlier guards (merging switched off, a read-only sign-in), in its own words
 * ("invalid head commit", "invalid id").
 */
function given(args: Args, name: string): string {
  const v = args[name];
  if (typeof v !== "string") throw new ActionError(`${name} must be a string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

/**
 * A pull request's key as given, the empty or blank text included: the back end reads every
 * key itself and refuses one it cannot read in its own words ("invalid pull request key …").
 */
export function keyOf(args: Args): string {
  return given(args, "key");
}

/**
 * The same schema with the choices of `names` listed to the agent but not checked here: the
 * back end reads each value itself and names a word outside its choices in its own reply
 * ("unknown variant …, expected one of …").
 */
export function withoutChoices(schema: Schema, ...names: string[]): Schema {
  const properties = { ...(schema.properties as Record<string, Schema>) };
  for (const name of names) {
    const { enum: _choices, ...rest } = properties[name]!;
    properties[name] = rest;
  }
  return { ...schema, properties };
}

/** The same schema with `name` taking any text, the empty one included. */
function withoutMinLength(schema: Schema, name: string): Schema {
  const properties = schema.properties as Record<string, Schema>;
  const { minLength: _minLength, ...rest } = properties[name]!;
  return { ...schema, properties: { ...properties, [name]: rest } };
}

function optText(args: Args, name: string): string | null {
  const v = args[name];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string") throw new ActionError(`${name} must be a string`, ACTION_CODES.INVALID_PARAMS);
  return v;
}

function strings(args: Args, name: string): string[] {
  const v = args[name];
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.some((x) => typeof x !== "string")) throw new ActionError(`${name} must be a list of strings`, ACTION_CODES.INVALID_PARAMS);
  return v as string[];
}

// A confirmation's count of a list argument, never a failure of its own.
const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);

function where(args: Args, context: RunContext): { root: string; repo: string } {
  return { root: resolveProject(args.project, context.caller), repo: optText(args, "repo") ?? "" };
}

interface Detail {
  headSha: string;
  updatedAt?: string;
}

const detailOf = (key: string) => pullsClient.get<Detail>(key);

/** The head a write is meant for: the one given, else the head the host answers now. */
async function headOf(args: Args, key: string): Promise<string> {
  return optText(args, "headSha") ?? (await detailOf(key)).headSha;
}

/** The anchor of a comment from `path`, `line`, `startLine` and `side`: none, a file, or lines of the diff. */
async function anchorOf(args: Args, key: string): Promise<unknown> {
  const path = optText(args, "path");
  if (path === null) {
    if (args.line !== undefined) throw new ActionError("line needs path", ACTION_CODES.INVALID_PARAMS);
    return null;
  }
  if (args.line === undefined || args.line === null) return { path, file: true };
  const line = Number(args.line);
  const startLine = args.startLine === undefined || args.startLine === null ? null : Number(args.startLine);
  const side = args.side === "left" ? "left" : "right";
  const diff = await pullsClient.diff<{ text: string }>(key, path, null, null);
  const anchor = (await pullsAgentHelpers()).lineAnchor(diff.text, path, line, side, startLine);
  if (typeof anchor === "string") throw new ActionError(anchor, ACTION_CODES.INVALID_PARAMS);
  return anchor;
}

const commentMode = (args: Args) => (args.review === true ? "review" : "single");

/**
 * Posts a comment under a new identifier. A send that failed after the back end kept the
 * comment (the host down, a rate limit…) leaves it among the pull request's unsent comments,
 * which the page offers to send again or discard: the agent is told so, since posting the text
 * again under another identifier would put it on the host twice once the user sends the kept one.
 */
async function postComment<T>(key: string, send: (clientId: string) => Promise<T>): Promise<T> {
  const clientId = newClientId();
  try {
    return await send(clientId);
  } catch (failure) {
    const kept = await pullsClient.outboxList<{ clientId: string }[]>(key).then((list) => list.some((e) => e.clientId === clientId), () => false);
    if (!kept) throw failure;
    const message = failure instanceof Error ? failure.message : String(failure);
    throw new ActionError(`${message}; the comment is kept with the pull request's unsent comments, where the user can send it again or discard it: do not post it again`, ACTION_CODES.FAILED);
  }
}

const line = { type: "integer", minimum: 1 };

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);

/** A pull request without the host, project and number its key already names. */
export function withoutKeyParts(pr: unknown): unknown {
  if (!isObject(pr) || typeof pr.key !== "string" || pr.key !== `${String(pr.host)}/${String(pr.project)}#${String(pr.number)}`) return pr;
  const { host: _host, project: _project, number: _number, ...rest } = pr;
  return rest;
}

/** A user as an agent reads it: the login, the avatar's address being of no use to it. */
function login(u: unknown): unknown {
  return isObject(u) && typeof u.login === "string" ? u.login : u;
}

/** What a host or the user may do that the detail says only when it is not there. */
const ABILITIES = [
  "lineComments", "multiLineComments", "pendingReview", "requestChanges", "resolveThreads", "viewedServer", "fileComments",
  "autoMerge", "draftToggle", "closePr", "reopenPr", "editReviewers", "editAssignees", "editText", "editLabels",
  "rerequestReview", "createPr",
];
/** The host's ways that limit what an agent asks of it, said when they hold. */
const LIMITS = ["replyNeedsAnchor", "multiLineNewSideOnly", "repliesImmediate", "approveBlockedByAutoMerge"];
const VIEWER: Record<string, string> = { canApprove: "approve", canComment: "comment", canMerge: "merge", canUpdate: "update" };

/**
 * A pull request's detail as an agent reads it, each fact said once and in few words: members
 * that are false or null (a flag not set, a value the host has none of) are left out at any
 * depth, and so are the key (the caller gave it) and the parts it names, and the account; a
 * user is its login; reviewers are grouped by their state; a label is its name; what the host
 * and the user cannot do is one list (`cannot`), as are the host's limits (`limits`), beside
 * the merge methods and verdicts; what only the window draws (labels of buttons, avatars,
 * colours, the local ref space) is left out.
 */
export function leanDetail(pr: unknown): unknown {
  const lean = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(lean);
    if (!isObject(v)) return v;
    const out: Loose = {};
    for (const [k, x] of Object.entries(v)) if (x !== false && x !== null) out[k] = lean(x);
    return out;
  };
  const keyed = withoutKeyParts(pr);
  if (!isObject(keyed)) return lean(keyed);
  const { key: _key, accountId: _account, capabilities, viewer, crossRepo, author, assignees, reviewers, labels, autoMerge, ...rest } = keyed;
  const out: Loose = { ...rest };
  if (author !== undefined) out.author = login(author);
  if (Array.isArray(assignees)) out.assignees = assignees.map(login);
  if (Array.isArray(reviewers)) {
    const byState: Record<string, unknown[]> = {};
    for (const r of reviewers) {
      if (!isObject(r)) continue;
      (byState[typeof r.state === "string" ? r.state : "unknown"] ??= []).push(login(r.user));
    }
    out.reviewers = byState;
  }
  if (Array.isArray(labels)) out.labels = labels.map((l) => (isObject(l) && typeof l.name === "string" ? l.name : l));
  if (isObject(autoMerge)) out.autoMerge = { ...autoMerge, by: login(autoMerge.by) };
  else if (autoMerge !== undefined) out.autoMerge = autoMerge;
  // A head in another repository already says the pull request crosses repositories.
  if (crossRepo === true && typeof rest.headRepo !== "string") out.crossRepo = true;
  const cannot: string[] = [];
  const limits: string[] = [];
  if (isObject(viewer)) {
    for (const [k, word] of Object.entries(VIEWER)) if (viewer[k] === false) cannot.push(word);
    if (viewer.isAuthor === true) out.isAuthor = true;
  }
  if (isObject(capabilities)) {
    for (const k of ABILITIES) if (capabilities[k] === false) cannot.push(k);
    for (const k of LIMITS) if (capabilities[k] === true) limits.push(k);
    if (Array.isArray(capabilities.mergeMethods)) out.mergeMethods = capabilities.mergeMethods;
    if (Array.isArray(capabilities.verdicts)) out.verdicts = capabilities.verdicts.map((v) => (isObject(v) && typeof v.event === "string" ? v.event : v));
  }
  if (cannot.length) out.cannot = cannot;
  if (limits.length) out.limits = limits;
  return lean(out);
}

/**
 * The inbox as an agent reads it, each fact said once: an item's key already names its host,
 * project and number, the only account needs no naming on every item, an item is open unless
 * it says otherwise, its author is a login, and a section says its total or that it was cut
 * only when that adds to what its items show. A section with nothing in it is left out, and so
 * are the accounts when every one of them answered.
 */
export function leanInbox(inbox: unknown): unknown {
  if (!isObject(inbox) || !Array.isArray(inbox.sections)) return inbox;
  const accounts = Array.isArray(inbox.accounts) ? inbox.accounts : [];
  const only = accounts.length === 1 && isObject(accounts[0]) ? accounts[0].accountId : undefined;
  const sections = inbox.sections.flatMap((section: unknown) => {
    if (!isObject(section) || !Array.isArray(section.items)) return [section];
    const items = section.items.map((item: unknown) => {
      if (!isObject(item)) return item;
      const out = withoutKeyParts(item) as Loose;
      if (only !== undefined && out.accountId === only) delete out.accountId;
      if (out.draft === false) delete out.draft;
      if (out.state === "open") delete out.state;
      if (out.author !== undefined) out.author = login(out.author);
      return out;
    });
    const out: Loose = { ...section, items };
    if (out.total === items.length) delete out.total;
    if (out.truncated === false) delete out.truncated;
    if (items.length === 0 && out.total === undefined && out.truncated === undefined && out.notes === undefined) return [];
    return [out];
  });
  const out: Loose = { ...inbox, sections };
  if (accounts.every((a) => isObject(a) && a.error === undefined)) delete out.accounts;
  return out;
}

export function pullsWorkActions(): ActionDescriptor[] {
  return [
    {
      id: "pulls.inbox",
      title: "The pull-request inbox",
      group: GROUP,
      description:
        "Pull requests awaiting the user, by section (review requested, yours, …), each with its `key`: an open `project`'s, all open projects' (default) or `everywhere`. `force` asks the hosts now.",
      readOnly: true,
      params: object({
        project: { type: "string" },
        everywhere: { type: "boolean" },
        force: { type: "boolean" },
      }),
      returns: "{sections: [{id, items, total?, truncated?}], accounts?: [{accountId, error?}], fetchedAt}; an item's host, project and number are those of its key, its accountId is the one account's when only one is listed, its state is open unless said, draft is said when true, its author is a login; a section's total is given when it is more than its items, an empty section is left out; accounts are listed when one of them failed",
      run: async (args, context) => {
        const scope: Scope = args.project !== undefined ? { kind: "project", root: resolveProject(args.project, context.caller) }
          : args.everywhere === true ? { kind: "everywhere" } : { kind: "all" };
        return leanInbox(await pullsClient.inbox<unknown>(scope, args.force === true));
      },
    },
    {
      id: "pulls.markRead",
      title: "Mark pull requests as read",
      group: GROUP,
      description: "Clears the unread mark of these pull requests in every kivo window, as of their latest update.",
      params: object({ keys: { type: "array", items: { type: "string" }, minItems: 1, maxItems: 100 } }, ["keys"]),
      summary: (args) => `mark ${count(args.keys)} pull request(s) as read`,
      run: async (args) => {
        const keys = [...new Set(strings(args, "keys"))];
        const entries = await Promise.all(keys.map(async (key) => ({ key, updatedAt: (await detailOf(key)).updatedAt ?? "" })));
        const dated = entries.filter((e) => e.updatedAt);
        await pullsClient.seenMark(dated, null);
        return { marked: dated.map((e) => e.key) };
      },
    },
    {
      id: "pulls.mute",
      title: "Mute a pull request's notifications",
      group: GROUP,
      description: "Stops (or with `muted: false` restarts) kivo's notifications about one pull request.",
      params: object({ ...keyParam, muted: { type: "boolean", description: "Default: true" } }, ["key"]),
      summary: (args) => `${args.muted === false ? "unmute" : "mute"} notifications of ${String(args.key)}`,
      run: async (args) => {
        const key = keyOf(args);
        const muted = args.muted !== false;
        // Only a key the back end can read, of a connected account, is kept as muted (its
        // refusal says which); unmuting takes any key off the list.
        if (muted) await pullsClient.outboxList(key);
        await useSettings.getState().update((s) => {
          const list = ((s.pullsMuted as string[] | undefined) ?? []).filter((k) => k !== key);
          return { pullsMuted: muted ? [...list, key] : list };
        });
        return { key, muted };
      },
    },
    {
      id: "pulls.open",
      title: "Show a pull request",
      group: GROUP,
      description: "Shows a pull request to the user: its tab in this window's Pull Requests view (one is opened when there is none).",
      readOnly: true,
      reveals: true,
      params: object(keyParam, ["key"]),
      summary: (args) => `show ${String(args.key)} in Pull Requests`,
      target: () => ({ kind: "view", id: "pulls", app: "pulls" }),
      run: async (args) => {
        const key = keyOf(args);
        // A key no account can read is refused before a tab is made for it.
        await detailOf(key);
        await (await pullsAgentHelpers()).openPr(key);
        return { shown: true, key };
      },
    },
    {
      id: "pulls.openWeb",
      title: "Open a pull request on its host",
      group: GROUP,
      description: "Opens the pull request's page on the code host in the user's default browser, outside kivo.",
      params: object(keyParam, ["key"]),
      summary: (args) => `open ${String(args.key)} on its host in your browser`,
      run: async (args) => {
        const url = await pullsClient.webUrl(keyOf(args));
        if (!/^https?:\/\//i.test(url)) throw new ActionError("the host gave no web address", ACTION_CODES.FAILED);
        await backend.openUrl(url);
        return { opened: url };
      },
    },
    ...readingActions(),
    ...peopleActions(),
    ...reviewActions(),
    ...stateActions(),
    ...repositoryActions(),
  ];
}

function readingActions(): ActionDescriptor[] {
  const read = (id: string, title: string, call: (key: string) => Promise<unknown>, description: string): ActionDescriptor => ({
    id,
    title,
    group: GROUP,
    description,
    readOnly: true,
    params: object(keyParam, ["key"]),
    run: (args) => call(keyOf(args)),
  });
  return [
    read("pulls.checks", "Read a pull request's checks", pullsClient.checks, "The CI checks of the pull request's head: name, state, whether required, and a link."),
    read("pulls.commits", "List a pull request's commits", pullsClient.commits, "The commits of the pull request, oldest first: sha, title, body, author."),
    read("pulls.timeline", "Read a pull request's activity", pullsClient.timeline, "The pull request's activity: pushes, reviews, state changes, labels and references, oldest first."),
    read("pulls.mergeInfo", "Can a pull request be merged", pullsClient.mergeInfo,
      "Whether the pull request can be merged now and why not (`reasons`), the merge methods and default, the head it would merge (`headSha`, what pulls.merge takes) and auto-merge."),
    read("pulls.labelOptions", "A pull request's label and milestone choices", pullsClient.labelsOptions, "The labels and milestones the repository offers, and those the pull request has."),
  ];
}

function peopleActions(): ActionDescriptor[] {
  const role = { type: "string", enum: ["reviewers", "assignees"] };
  const peopleParams = object({
    ...keyParam,
    role,
    add: { type: "array", items: { type: "string" } },
    remove: { type: "array", items: { type: "string" } },
  }, ["key", "role"]);
  const searchParams = object({ ...keyParam, role, query: { type: "string" } }, ["key", "role", "query"]);
  return [
    {
      id: "pulls.people",
      title: "Change reviewers or assignees",
      group: GROUP,
      description: "Requests reviews from (`role` reviewers) or assigns (`role` assignees) the logins in `add`, and takes back those in `remove`.",
      params: peopleParams,
      checks: withoutChoices(peopleParams, "role"),
      summary: (args) => `change the ${String(args.role)} of ${String(args.key)}`,
      run: (args) =>
        pullsClient.peopleSet(keyOf(args), given(args, "role"), strings(args, "add"), strings(args, "remove")),
    },
    {
      id: "pulls.peopleSearch",
      title: "Find reviewers or assignees",
      group: GROUP,
      description: "Logins of the repository that match `query` and can be reviewers or assignees (`role`).",
      readOnly: true,
      params: searchParams,
      checks: withoutChoices(searchParams, "role"),
      run: (args) => pullsClient.peopleSearch(keyOf(args), given(args, "role"), String(args.query ?? "")),
    },
  ];
}

function reviewActions(): ActionDescriptor[] {
  const reviewParams = object({
    ...keyParam,
    event: { type: "string", enum: ["comment", "approve", "requestChanges", "approveWithSuggestions", "reject"] },
    body: { type: "string" },
    headSha: { type: "string" },
  }, ["key", "event"]);
  const threadParams = { ...keyParam, threadId: { type: "string", description: "the thread's `id` in pulls.threads" } };
  const commentParams = { ...threadParams, commentId: { type: "string", description: "the comment's `id` in pulls.threads" } };
  const commentAddParams = object({
    ...keyParam,
    body: { type: "string", minLength: 1 },
    path: { type: "string" },
    line,
    startLine: line,
    side: { type: "string", enum: ["right", "left"] },
    review: { type: "boolean" },
    headSha: { type: "string", description: "The head the comment is about (default: the current one)." },
  }, ["key", "body"]);
  const replyParams = object({ ...threadParams, body: { type: "string", minLength: 1 }, review: { type: "boolean" } }, ["key", "threadId", "body"]);
  const editParams = object({ ...commentParams, body: { type: "string", minLength: 1 } }, ["key", "threadId", "commentId", "body"]);
  return [
    {
      id: "pulls.comment",
      title: "Comment on a pull request",
      group: GROUP,
      description:
        "Posts a comment on the pull request; with `path`, on that file, and with `line` (and `startLine` for a range) on those lines of the diff's new side (`side` left: the old side). `review` true keeps it in the user's pending review, unseen until pulls.review sends it. Others see a posted comment.",
      params: commentAddParams,
      checks: withoutMinLength(commentAddParams, "body"),
      returns: "{threadId, commentId, pending}",
      summary: (args) => `${args.review === true ? "add a pending review comment to" : "post a comment on"} ${String(args.key)}${typeof args.path === "string" ? ` (${args.path}${args.line ? `:${String(args.line)}` : ""})` : ""}`,
      run: async (args) => {
        const key = keyOf(args);
        const body = bodyText(args);
        const anchor = await anchorOf(args, key);
        const head = await headOf(args, key);
        return postComment(key, (clientId) => pullsClient.commentAdd(key, clientId, anchor, body, commentMode(args), null, head));
      },
    },
    {
      id: "pulls.reply",
      title: "Reply in a review thread",
      group: GROUP,
      description: "Replies in one thread of the pull request (`review` true: as part of the user's pending review). Others see a posted reply.",
      params: replyParams,
      checks: withoutMinLength(replyParams, "body"),
      returns: "{threadId, commentId, pending}",
      summary: (args) => `reply in a thread of ${String(args.key)}`,
      run: async (args) => {
        const key = keyOf(args);
        const body = bodyText(args);
        const threadId = given(args, "threadId");
        const head = await headOf(args, key);
        return postComment(key, (clientId) => pullsClient.commentAdd(key, clientId, null, body, commentMode(args), threadId, head));
      },
    },
    {
      id: "pulls.commentEdit",
      title: "Edit a comment",
      group: GROUP,
      description: "Replaces the text of one of the user's comments.",
      params: editParams,
      checks: withoutMinLength(editParams, "body"),
      summary: (args) => `edit a comment on ${String(args.key)}`,
      run: (args) =>
        pullsClient.commentEdit(keyOf(args), given(args, "threadId"), given(args, "commentId"), bodyText(args)),
    },
    {
      id: "pulls.commentDelete",
      title: "Delete a comment",
      group: GROUP,
      description: "Deletes one of the user's comments.",
      destructive: true,
      params: object(commentParams, ["key", "threadId", "commentId"]),
      summary: (args) => `delete a comment on ${String(args.key)}`,
      run: (args) => pullsClient.commentDelete(keyOf(args), given(args, "threadId"), given(args, "commentId")),
    },
    {
      id: "pulls.resolve",
      title: "Resolve a review thread",
      group: GROUP,
      description: "Marks a review thread resolved (`resolved` false: unresolved again).",
      params: object({ ...threadParams, resolved: { type: "boolean", description: "Default: true" } }, ["key", "threadId"]),
      summary: (args) => `${args.resolved === false ? "unresolve" : "resolve"} a thread of ${String(args.key)}`,
      run: (args) => pullsClient.threadResolve(keyOf(args), given(args, "threadId"), args.resolved !== false),
    },
    {
      id: "pulls.review",
      title: "Send a review",
      group: GROUP,
      description:
        "Sends the user's review with the pending comments: `event` comment, approve or requestChanges (Azure DevOps also approveWithSuggestions and reject) and an optional summary `body`. `headSha`: the head that was reviewed; a verdict on a pull request that has moved on since is refused.",
      params: reviewParams,
      checks: withoutChoices(reviewParams, "event"),
      summary: (args) => `send a review (${String(args.event)}) on ${String(args.key)}`,
      run: async (args) => {
        await pullsClient.reviewSubmit(keyOf(args), given(args, "event"), optText(args, "body") ?? "", optText(args, "headSha"));
        return { sent: true };
      },
    },
    {
      id: "pulls.reviewDiscard",
      title: "Discard the pending review",
      group: GROUP,
      description: "Deletes the user's pending review on the host with every comment in it.",
      destructive: true,
      params: object(keyParam, ["key"]),
      summary: (args) => `discard your pending review on ${String(args.key)} with its comments`,
      run: async (args) => {
        await pullsClient.reviewDiscard(keyOf(args));
        return { discarded: true };
      },
    },
    {
      id: "pulls.markViewed",
      title: "Mark files as viewed",
      group: GROUP,
      description: "Marks files of the pull request as viewed (`viewed` false: not viewed), as the Files tab's checkboxes do.",
      params: object({ ...keyParam, paths: { type: "array", items: { type: "string" }, minItems: 1 }, viewed: { type: "boolean", description: "Default: true" } }, ["key", "paths"]),
      summary: (args) => `mark ${count(args.paths)} file(s) of ${String(args.key)} as ${args.viewed === false ? "not viewed" : "viewed"}`,
      run: async (args) => {
        const key = keyOf(args);
        const paths = strings(args, "paths");
        const files = await pullsClient.files<{ path: string; blobSha?: string | null }[]>(key);
        const missing = paths.filter((p) => !files.some((f) => f.path === p));
        // A path of a form the back end refuses ("bad:path outside project", "bad:invalid
        // path") is answered in its words, the first one first; others are named here.
        for (const path of missing) {
          const refusal = await pullsClient.diff(key, path, null, null).then(() => null, (e: unknown) => (e instanceof Error ? e.message : String(e)));
          if (refusal?.startsWith("bad:")) throw new ActionError(refusal, ACTION_CODES.FAILED);
        }
        if (missing.length) throw new ActionError(`not files of this pull request: ${missing.join(", ")}`, ACTION_CODES.INVALID_PARAMS);
        const chosen = files.filter((f) => paths.includes(f.path)).map((f) => ({ path: f.path, blobSha: f.blobSha ?? null }));
        return pullsClient.setViewedMany<unknown>(key, chosen, args.viewed !== false);
      },
    },
  ];
}

function stateActions(): ActionDescriptor[] {
  const stateParams = object({ ...keyParam, change: { type: "string", enum: ["ready", "draft", "close", "reopen"] } }, ["key", "change"]);
  const mergeParams = {
    ...keyParam,
    method: { type: "string", enum: ["merge", "squash", "rebase", "ff", "rebaseMerge"], description: "Default: the repository's default (pulls.mergeInfo)" },
    headSha: { type: "string", description: "The head to merge, as pulls.mergeInfo answers it: a pull request that has moved on is refused." },
    title: { type: "string" },
    message: { type: "string" },
  };
  // The methods are listed to the agent, but a method outside them reaches the back end, whose
  // own refusal ("unknown merge method …") names what was given, after its earlier guards.
  const mergeChecks = { ...mergeParams, method: { type: "string" } };
  // The method given, even an empty one, is the one sent: the back end refuses what it does
  // not know. None given takes the repository's default. When there is none to take (the host
  // offers none, or its merge information could not be read), the back end's own guards still
  // answer first, as they answer the window (merging off, a read-only sign-in, a bad head, a
  // change already running): they are asked with no method, which no host is ever sent.
  const withMethod = async <T>(args: Args, key: string, send: (method: string) => Promise<T>): Promise<T> => {
    const chosen = optText(args, "method");
    if (chosen !== null) return send(chosen);
    let method: string | undefined;
    let failure: unknown = new ActionError("the host offers no merge method for this pull request", ACTION_CODES.FAILED);
    try {
      const info = await pullsClient.mergeInfo<{ defaultMethod: string | null; methods: string[] }>(key);
      method = info.defaultMethod ?? info.methods[0];
    } catch (read) {
      failure = read;
    }
    if (method) return send(method);
    try {
      await send("");
    } catch (guard) {
      if (!/^(bad:)*unknown merge method $/.test(guard instanceof Error ? guard.message : String(guard))) throw guard;
    }
    throw failure;
  };
  return [
    {
      id: "pulls.merge",
      title: "Merge a pull request",
      group: GROUP,
      description: "Merges the pull request with `method` when the head is still `headSha`. Needs Settings › Code hosting › “Allow merging from kivo”.",
      params: object(mergeParams, ["key", "headSha"]),
      checks: object(mergeChecks, ["key", "headSha"]),
      summary: (args) => `merge ${String(args.key)}${typeof args.method === "string" ? ` (${args.method})` : ""}`,
      run: async (args) => {
        const key = keyOf(args);
        const head = given(args, "headSha");
        return merging(() => withMethod(args, key, (method) => pullsClient.merge(key, method, head, optText(args, "title"), optText(args, "message"))));
      },
    },
    {
      id: "pulls.autoMerge",
      title: "Merge a pull request when it is ready",
      group: GROUP,
      description: "Turns on the host's auto-merge (merged once its checks pass) for the head `headSha`, or with `enable` false turns it off.",
      params: object({ ...mergeParams, enable: { type: "boolean" } }, ["key", "enable"]),
      checks: object({ ...mergeChecks, enable: { type: "boolean" } }, ["key", "enable"]),
      summary: (args) => `${args.enable === false ? "turn off" : "turn on"} auto-merge of ${String(args.key)}`,
      run: async (args) => {
        const key = keyOf(args);
        if (args.enable === false)
          return merging(() => pullsClient.autoMerge(key, false, null, null, null, null));
        // The head is the agent's to name, as for a merge: the host merges by itself later, so a
        // head nobody looked at is never filled in. None given reaches the back end, which refuses
        // it ("invalid head commit") after its earlier guards.
        return merging(() => withMethod(args, key, (method) =>
          pullsClient.autoMerge(key, true, method, optText(args, "headSha") ?? "", optText(args, "title"), optText(args, "message"))));
      },
    },
    {
      id: "pulls.setState",
      title: "Close, reopen or change a draft",
      group: GROUP,
      description: "`change`: ready (out of draft), draft, close or reopen.",
      params: stateParams,
      checks: withoutChoices(stateParams, "change"),
      summary: (args) => `${String(args.change)} ${String(args.key)}`,
      run: (args) => pullsClient.setState(keyOf(args), given(args, "change")),
    },
    {
      id: "pulls.edit",
      title: "Edit a pull request's title or description",
      group: GROUP,
      description: "Replaces the title and/or the description; `baseTitle` / `baseBody` (what was read before) refuse the change when someone edited it meanwhile.",
      params: object({ ...keyParam, title: { type: "string" }, body: { type: "string" }, baseTitle: { type: "string" }, baseBody: { type: "string" } }, ["key"]),
      summary: (args) => `edit the ${args.title !== undefined ? "title" : "description"} of ${String(args.key)}`,
      run: async (args) => {
        const edit = { title: optText(args, "title"), baseTitle: optText(args, "baseTitle"), body: optText(args, "body"), baseBody: optText(args, "baseBody") };
        const answer = await pullsClient.edit(keyOf(args), edit);
        // Nothing to change still meets the back end's refusals first (a read-only sign-in, a
        // host whose texts are edited on the web), as the window's editor meets them; it then
        // writes nothing, and the agent is told what was missing.
        if (edit.title === null && edit.body === null) throw new ActionError("give title or body", ACTION_CODES.INVALID_PARAMS);
        return answer;
      },
    },
    {
      id: "pulls.labels",
      title: "Set a pull request's labels or milestone",
      group: GROUP,
      description: "Sets the labels to exactly `labels` (names from pulls.labelOptions) and, when `milestone` is given, the milestone (null: none).",
      params: object({ ...keyParam, labels: { type: "array", items: { type: "string" } }, milestone: { type: ["string", "null"] } }, ["key"]),
      summary: (args) => `set the labels of ${String(args.key)}`,
      run: (args) => {
        const setMilestone = Object.prototype.hasOwnProperty.call(args, "milestone");
        return pullsClient.labelsSet(keyOf(args), args.labels === undefined ? null : strings(args, "labels"), setMilestone, setMilestone ? optText(args, "milestone") : null);
      },
    },
    {
      id: "pulls.rerequestReview",
      title: "Ask a reviewer again",
      group: GROUP,
      description: "Requests a new review from a reviewer who has already reviewed.",
      params: object({ ...keyParam, login: { type: "string" } }, ["key", "login"]),
      summary: (args) => `ask ${String(args.login)} to review ${String(args.key)} again`,
      // The login goes as given: the back end refuses a read-only sign-in or a host that cannot
      // do this before it reads the login, and words a bad one itself ("invalid user name").
      run: (args) => pullsClient.rerequestReview(keyOf(args), bodyText(args, "login")),
    },
  ];
}

function repositoryActions(): ActionDescriptor[] {
  const createParams = object({
    ...projectParams,
    base: { type: "string" },
    title: { type: "string", minLength: 1 },
    body: { type: "string" },
    draft: { type: "boolean" },
    labels: { type: "array", items: { type: "string" } },
    reviewers: { type: "array", items: { type: "string" } },
  }, ["base", "title"]);
  return [
    {
      id: "pulls.checkoutInfo",
      title: "How a pull request would be checked out",
      group: GROUP,
      description: "Where the pull request's branch stands in a project's clone: the local branch it would use, whether the clone has changes, a worktree path.",
      readOnly: true,
      params: object({ ...keyParam, ...projectParams }, ["key"]),
      run: (args, context) => {
        const { root, repo } = where(args, context);
        return pullsClient.checkoutInfo(keyOf(args), root, repo);
      },
    },
    {
      id: "pulls.checkout",
      title: "Check out a pull request",
      group: GROUP,
      description: "Checks the pull request's head out in a project's clone, on a local branch (`mode` branch) or in a new worktree (`mode` worktree); `branch` defaults to the one pulls.checkoutInfo names.",
      params: object({ ...keyParam, ...projectParams, mode: { type: "string", enum: ["branch", "worktree"] }, branch: { type: "string" } }, ["key"]),
      summary: (args) => `check out ${String(args.key)}${args.mode === "worktree" ? " in a new worktree" : ""}`,
      run: async (args, context) => {
        const key = keyOf(args);
        const { root, repo } = where(args, context);
        const mode = args.mode === "worktree" ? "worktree" : "branch";
        // The preview is read only for the branch it suggests. A tree with changes or a git
        // operation in progress is refused by the checkout itself, before it fetches or switches
        // anything (nothing is stashed), in its own words.
        const given = optText(args, "branch");
        const branch = given ?? (await pullsClient.checkoutInfo<CheckoutInfo>(key, root, repo)).branch;
        return pullsClient.checkout(key, root, repo, mode, branch);
      },
    },
    {
      id: "pulls.createInfo",
      title: "What a new pull request would be",
      group: GROUP,
      description: "For a project's current branch: the code-host project, the base it would target, the commits, and whether the branch is pushed.",
      readOnly: true,
      params: object({ ...projectParams, base: { type: "string" } }),
      run: (args, context) => {
        const { root, repo } = where(args, context);
        return pullsClient.createInfo(root, repo, optText(args, "base"));
      },
    },
    {
      id: "pulls.create",
      title: "Open a pull request",
      group: GROUP,
      description: "Opens a pull request from a project's current branch into `base`, with `title`, `body`, `draft`, `labels` and `reviewers`.",
      params: createParams,
      // A blank title reaches the back end, whose refusal says what a title must be.
      checks: withoutMinLength(createParams, "title"),
      summary: (args) => `open a pull request “${String(args.title)}” into ${String(args.base)}`,
      run: async (args, context) => {
        const { root, repo } = where(args, context);
        const made = await pullsClient.create(root, repo, {
          base: given(args, "base"), title: given(args, "title"), body: optText(args, "body") ?? "", draft: args.draft === true, labels: strings(args, "labels"), reviewers: strings(args, "reviewers"),
        });
        // The window's project side shows the branch's new pull request, not the offer to create
        // one, and the repository's list counts it.
        void checkProjects([root], true);
        const newKey = typeof (made as { key?: unknown })?.key === "string" ? parseKey((made as { key: string }).key) : null;
        if (newKey) reloadLists(newKey.host, newKey.project);
        return made;
      },
    },
    {
      id: "pulls.accountRemove",
      title: "Disconnect a code-host account",
      group: GROUP,
      description: "Disconnects one account (`accountId` from pulls.accounts) and forgets its sign-in and unsent drafts.",
      destructive: true,
      params: object({ accountId: { type: "string" } }, ["accountId"]),
      summary: (args) => `disconnect the code-host account ${String(args.accountId)}`,
      run: async (args) => {
        const accountId = text(args, "accountId");
        // Counted first, so the answer can tell how many kept comments went with the account.
        let unsentDeleted: number | null = null;
        try {
          unsentDeleted = await pullsClient.outboxCount(accountId);
        } catch {
          unsentDeleted = null;
        }
        await pullsClient.remove(accountId);
        return { removed: accountId, unsentDeleted };
      },
    },
    {
      id: "git.prunePullRefs",
      title: "Remove private pull-request refs",
      group: "Git",
      description:
        "Removes the refs kivo fetched to read pull requests locally from a project's clone (under refs/kivo/), keeping those of pull requests still open in a view; `dryRun` only counts them.",
      params: object({ ...projectParams, dryRun: { type: "boolean" } }),
      summary: (args) => (args.dryRun === true ? "count the private pull-request refs" : "remove the private pull-request refs of a project"),
      run: (args, context) => {
        const { root, repo } = where(args, context);
        return pullsClient.refsPrune(root, repo, args.dryRun === true);
      },
    },
  ];
}
