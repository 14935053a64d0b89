/**
 * The agent actions on tabs as the tab strip holds them: pinning, moving, grouping, the list
 * of closed tabs and reopening one, and a batch of browser actions run one after another.
 * A tab of a signed-in profile or web app the user does not share with agents is refused
 * here as the back end refuses its page actions; a closed tab of such a session is listed
 * without its address and title.
 */
import { invokeCommand } from "../native";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { errorText } from "../shell/stores/ui";
import { describeAction, runAction, type ActionDescriptor, type Args, type RunContext } from "../agents";
import { GROUP_COLORS, type GroupColor } from "./groups";
import { groupTabs, ungroupTabs } from "./tabGroups";
import { ensureBrowserView } from "./background";
import { browserViews, lastClosedView, loadClosedTabsOnce, moveTab, moveTabToView, pinTab, reopenClosedId, reopenWithoutView, useBrowser, viewOfTab, viewStateOf, type ClosedEntry } from "./store";
import { browserApi, type SessionSpec } from "./api";

const GROUP = "Browser";
export const HIDDEN_FROM_AGENTS = "(hidden: the user does not share this signed-in session with agents)";
/** The most steps one batch runs: a form's worth of actions, not a crawl. */
export const MAX_BATCH_STEPS = 50;

interface Target {
  tab: string | null;
  session: SessionSpec | null;
  profileName: string | null;
  needsConsent: boolean;
}

const failed = (text: string) => new ActionError(text, ACTION_CODES.FAILED);
const invalid = (text: string) => new ActionError(text, ACTION_CODES.INVALID_PARAMS);

/** The refusal of a session the user keeps from agents, worded as the back end words it. */
export function notShared(target: Pick<Target, "session" | "profileName">): string {
  const session = target.session as { kind: string; id?: string } | null;
  const name = target.profileName ?? session?.id ?? "";
  if (session?.kind === "app") return `the user does not share the web app “${name}” with agents — ask them to share it in Settings › Browser › Agents`;
  return `the user does not share the signed-in profile “${name}” with agents — use a clean or guest tab ({"kind":"clean"}), or ask them to share it in Settings › Browser › Agents`;
}

async function targetOf(action: Args): Promise<Target> {
  try {
    return await invokeCommand<Target>("browser_agent_target", { action });
  } catch (failure) {
    throw failed(failure instanceof Error ? failure.message : String(failure));
  }
}

/** The refusal of a tab the user took over, worded as the back end refuses its page actions. */
const TAKEN_OVER = "the user took over this tab — ask them to hand it back (“Let agent continue”), or open a new tab";

/**
 * The tab the call names (or the one an agent's tab action would take) for an action that
 * changes it, once consent allows it and the user has not taken it over: pinning, moving or
 * grouping a tab the user works in takes it from under them as much as navigating it does.
 */
async function agentTab(args: Args): Promise<string> {
  const given = typeof args.tab === "string" ? args.tab : undefined;
  const target = await targetOf({ action: "state", ...(given ? { tab: given } : {}) });
  // Worded as the back end words its own tab choice, so a tab-strip action and a page action answer alike.
  if (!target.tab) throw failed(given ? `no tab ${given} — list them with browser.tabs` : "no browser tab is open — open one with browser.open {url}");
  if (target.needsConsent) throw new ActionError(notShared(target), ACTION_CODES.DENIED);
  // The user took the tab over from agents ("Take over" in its agent bar): its record here says so.
  if (useBrowser.getState().tabs[target.tab]?.agent?.paused) throw failed(TAKEN_OVER);
  return target.tab;
}

function listedView(tab: string): string {
  const view = viewOfTab(tab);
  if (!view) throw failed(`tab ${tab} is in no Browser view of this window — browser.tabs shows its window`);
  return view;
}

function where(view: string, tab: string): { view: string; index: number; pinned: boolean; group: string | null } {
  const tabs = viewStateOf(view).tabs;
  const index = tabs.findIndex((t) => t.id === tab);
  const entry = tabs[index];
  return { view, index, pinned: !!entry?.pinned, group: entry?.group ?? null };
}

/** Whether agents may see a closed tab's session: asked once per session. */
async function sharedSessions(entries: readonly ClosedEntry[]): Promise<Map<string, boolean>> {
  const out = new Map<string, boolean>();
  for (const e of entries) {
    const key = JSON.stringify(e.session);
    if (out.has(key)) continue;
    const kind = (e.session as { kind: string } | undefined)?.kind;
    if (kind !== "profile" && kind !== "app") {
      out.set(key, true);
      continue;
    }
    const t = await targetOf({ action: "open", url: "about:blank", session: e.session }).catch(() => null);
    out.set(key, !!t && !t.needsConsent);
  }
  return out;
}

async function closedList(): Promise<ClosedEntry[]> {
  await loadClosedTabsOnce();
  return useBrowser.getState().closed;
}

function closedRow(e: ClosedEntry, shared: boolean): Args {
  return {
    id: e.id,
    url: shared ? e.url : HIDDEN_FROM_AGENTS,
    title: shared ? e.title : HIDDEN_FROM_AGENTS,
    session: e.session,
    closedAt: e.closedAt,
    closedBy: e.by,
    ...(e.pinned ? { pinned: true } : {}),
  };
}

const tabParam = { type: "string", description: "Tab id (default: the tab you used last, else the user's focused tab)" };
// A batch hands its tab to every step that takes one, so it takes what the steps take: a pop-up id too.
const stepsTabParam = { type: "string", description: "Tab id, or a pop-up id from `tabs` (default: the tab you used last, else the user's focused tab)" };

function pinAction(): ActionDescriptor {
  return {
    id: "browser.pin",
    title: "Pin or unpin a tab",
    group: GROUP,
    description: "Pins a tab (on: true, the default) to the start of its Browser view's strip, or unpins it (on: false). A pinned tab leaves its group.",
    params: { type: "object", properties: { tab: tabParam, on: { type: "boolean" } }, additionalProperties: false },
    returns: "{tab, pinned, view, index}",
    summary: (args) => `${args.on === false ? "unpin" : "pin"} a browser tab`,
    run: async (args) => {
      const tab = await agentTab(args);
      const view = listedView(tab);
      const on = args.on !== false;
      pinTab(view, tab, on);
      await browserApi().pin(tab, on).catch(() => undefined);
      const now = where(view, tab);
      return { tab, pinned: now.pinned, view, index: now.index };
    },
  };
}

function moveAction(): ActionDescriptor {
  return {
    id: "browser.move",
    title: "Move a tab",
    group: GROUP,
    description:
      "Moves a tab to position `index` (0 = first; past the end = last) of its Browser view's strip, or into another Browser view of this window (`view`, from stage.views). Pinned tabs stay first.",
    params: {
      type: "object",
      properties: { tab: tabParam, index: { type: "integer", minimum: 0 }, view: { type: "string", description: "A Browser view id of this window" } },
      additionalProperties: false,
    },
    returns: "{tab, view, index}",
    summary: () => "move a browser tab",
    run: async (args) => {
      const tab = await agentTab(args);
      const from = listedView(tab);
      const index = typeof args.index === "number" ? args.index : undefined;
      const to = typeof args.view === "string" ? args.view : from;
      if (to !== from) {
        if (!browserViews().includes(to)) throw invalid(`no Browser view ${to} in this window — stage.views lists them`);
        moveTabToView(tab, from, to, index);
      } else {
        if (index === undefined) throw invalid("pass index (a position in the strip) or view (another Browser view)");
        moveTab(from, tab, index);
      }
      const now = where(to, tab);
      return { tab, view: to, index: now.index };
    },
  };
}

function groupAction(): ActionDescriptor {
  return {
    id: "browser.group",
    title: "Group tabs",
    group: GROUP,
    description:
      "Puts tabs of one Browser view into a tab group: a new one (name, color) or `group` (an id this answered before); ungroup: true takes them out of their groups. Pinned tabs are not grouped.",
    params: {
      type: "object",
      properties: {
        tabs: { type: "array", items: { type: "string" }, minItems: 1, description: "Tab ids, from browser.tabs" },
        group: { type: "string" },
        name: { type: "string" },
        color: { enum: [...GROUP_COLORS] },
        ungroup: { type: "boolean" },
      },
      required: ["tabs"],
      additionalProperties: false,
    },
    returns: "{group, view, tabs}",
    summary: (args) => (args.ungroup === true ? "take browser tabs out of their groups" : "group browser tabs"),
    run: async (args) => {
      const ids: string[] = [];
      for (const t of args.tabs as string[]) ids.push(await agentTab({ tab: t }));
      const views = new Set(ids.map(listedView));
      if (views.size > 1) throw invalid("these tabs are in different Browser views — group the tabs of one view (browser.move brings a tab over)");
      const [view] = views;
      if (args.ungroup === true) {
        ungroupTabs(view, ids);
        return { group: null, view, tabs: ids };
      }
      const pinned = ids.filter((id) => where(view, id).pinned);
      if (pinned.length > 0) throw invalid(`pinned tabs are not grouped: ${pinned.join(", ")} — unpin them with browser.pin {on: false} first`);
      const group = groupTabs(view, ids, {
        ...(typeof args.group === "string" ? { group: args.group } : {}),
        ...(typeof args.name === "string" ? { name: args.name } : {}),
        ...(typeof args.color === "string" ? { color: args.color as GroupColor } : {}),
      });
      if (!group) throw failed(typeof args.group === "string" ? `no tab group ${args.group} in view ${view}` : "these tabs could not be grouped");
      return { group, view, tabs: ids };
    },
  };
}

function closedTabsAction(): ActionDescriptor {
  return {
    id: "browser.closedTabs",
    title: "List closed tabs",
    group: GROUP,
    description: "The tabs closed lately, the last closed first: id (for browser.reopen), url, title, session and when and by whom it was closed.",
    readOnly: true,
    params: { type: "object", properties: { limit: { type: "integer", minimum: 1, maximum: 100, description: "Default 20" } }, additionalProperties: false },
    returns: "{closed: [{id, url, title, session, closedAt, closedBy}]}",
    run: async (args) => {
      const limit = typeof args.limit === "number" ? args.limit : 20;
      const list = [...(await closedList())].reverse().slice(0, limit);
      const shared = await sharedSessions(list);
      return { closed: list.map((e) => closedRow(e, shared.get(JSON.stringify(e.session)) ?? false)) };
    },
  };
}

function reopenAction(): ActionDescriptor {
  return {
    id: "browser.reopen",
    title: "Reopen a closed tab",
    group: GROUP,
    description: "Reopens a closed tab (`id` from browser.closedTabs; default: the last one closed) with its history, where it stood.",
    params: { type: "object", properties: { id: { type: "string" } }, additionalProperties: false },
    returns: "{tab, url, title}",
    summary: () => "reopen a closed browser tab",
    run: async (args) => {
      const list = await closedList();
      const entry = typeof args.id === "string" ? list.find((e) => e.id === args.id) : list[list.length - 1];
      if (!entry) throw failed(typeof args.id === "string" ? `no closed tab ${args.id} — browser.closedTabs lists them` : "no tab was closed lately");
      const shared = await sharedSessions([entry]);
      if (!shared.get(JSON.stringify(entry.session))) {
        const t = await targetOf({ action: "open", url: "about:blank", session: entry.session }).catch(() => null);
        throw new ActionError(notShared({ session: entry.session, profileName: t?.profileName ?? null }), ACTION_CODES.DENIED);
      }
      // A tab no view listed when it closed (an agent's own) comes back the same way; the newest
      // goes back to its own view when that is on screen, where it stood.
      if (!entry.viewId) {
        const tab = await reopenWithoutView(entry.id).catch((failure: unknown) => {
          throw failed(`the tab could not be reopened: ${errorText(failure)}`);
        });
        if (!tab) throw failed("the tab could not be reopened");
        return { tab: tab.id, url: tab.url, title: tab.title };
      }
      const view = (entry === list[list.length - 1] ? lastClosedView() : null) ?? ensureBrowserView();
      if (!view) throw failed("this window has no room for a Browser view");
      const tab = await reopenClosedId(view, entry.id);
      if (!tab) throw failed("the tab could not be reopened");
      return { tab: tab.id, url: tab.url, title: tab.title };
    },
  };
}

interface StepAnswer {
  action: string;
  ok: boolean;
  result?: unknown;
  error?: string;
}

interface PlannedStep {
  id: string;
  name: string;
  args: Args;
}

/**
 * The batch's steps as they will run, each checked first: a batch never stops half-way on a
 * typo. A step that takes a tab and names none gets the batch's.
 */
async function batchPlan(args: Args): Promise<PlannedStep[]> {
  const steps = args.steps as Args[];
  const plan: PlannedStep[] = [];
  for (const [i, step] of steps.entries()) {
    const name = String(step.action ?? "").replace(/^browser\./, "");
    const id = `browser.${name}`;
    const descriptor = await describeAction(id);
    if (!descriptor || descriptor.planned) throw invalid(`steps[${i}]: no browser action ${name || "(none)"}`);
    if (name === "batch") throw invalid(`steps[${i}]: a batch does not hold another batch`);
    if (descriptor.askEveryTime) throw invalid(`steps[${i}]: ${id} asks the user every time — call it on its own`);
    const { action: _name, ...rest } = step;
    const takesTab = !!(descriptor.params as { properties?: Record<string, unknown> } | undefined)?.properties?.tab;
    plan.push({ id, name, args: typeof args.tab === "string" && rest.tab === undefined && takesTab ? { tab: args.tab, ...rest } : rest });
  }
  return plan;
}

function batchAction(): ActionDescriptor {
  return {
    id: "browser.batch",
    title: "Run browser actions in a row",
    group: GROUP,
    wholeCatalogue: true,
    description:
      `Runs up to ${MAX_BATCH_STEPS} browser actions in one call: \`steps\` [{action: "click", ref: "e4"}, …] on \`tab\` unless a step names one; stops at a failure unless continueOnError. Not for actions the user confirms every time.`,
    params: {
      type: "object",
      properties: {
        tab: stepsTabParam,
        steps: { type: "array", minItems: 1, maxItems: MAX_BATCH_STEPS, items: { type: "object", properties: { action: { type: "string" } }, required: ["action"] } },
        continueOnError: { type: "boolean" },
      },
      required: ["steps"],
      additionalProperties: false,
    },
    returns: "{done (steps that succeeded), failed (index of the first failed step, null when none failed), steps: [{action, ok, result | error}]}",
    summary: (args) => `run ${Array.isArray(args.steps) ? args.steps.length : 0} browser actions in a row`,
    run: async (args, context: RunContext) => {
      const plan = await batchPlan(args);
      const answers: StepAnswer[] = [];
      let failedAt: number | null = null;
      for (const [i, step] of plan.entries()) {
        if (context.signal.aborted) break;
        try {
          const result = await runAction(step.id, step.args, context);
          answers.push({ action: step.name, ok: true, result });
        } catch (failure) {
          answers.push({ action: step.name, ok: false, error: failure instanceof Error ? failure.message : String(failure) });
          failedAt ??= i;
          if (args.continueOnError !== true) break;
        }
      }
      return { done: answers.filter((a) => a.ok).length, failed: failedAt, steps: answers };
    },
  };
}

/** The tab actions agents meet as `browser.*` ids beside the back end's catalogue. */
export function agentTabActions(): ActionDescriptor[] {
  return [batchAction(), closedTabsAction(), groupAction(), moveAction(), pinAction(), reopenAction()];
}
