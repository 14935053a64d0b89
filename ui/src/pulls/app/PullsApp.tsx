/**
 * The pull-requests app: a tab strip of open pull requests, a column with the linked
 * repositories, a repository's list and the changed files of the active pull request, and
 * the detail pane. Everything shown comes from code hosts and strangers: descriptions are
 * sanitised Markdown without remote images until the user asks, links go through the
 * opener, and diffs are text only.
 */
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { handToAgent } from "../../agentconnect";
import { flattenFiles, NOT_COMPARED_PREFIX, parseUnifiedDiff } from "../../lib/diff";
import { useDiffHighlight } from "../../lib/diffHighlight";
import { DiffView } from "../../lib/DiffView";
import { Button, Spinner } from "../../lib/primitives";
import { copyWithToast } from "../../shell/clipboard";
import { DockIcon } from "../../shell/commands/icons";
import { openSettings } from "../../shell/commands/registry";
import { openLink } from "../../shell/links/open";
import { TabStrip } from "../../shell/stage/views/TabStrip";
import { useStage } from "../../shell/stage/store";
import { useViewActiveRoot, useViewOrder } from "../../shell/stage/viewProjects";
import { ViewContext } from "../../shell/stage/AppColumns";
import { useColumns } from "../../shell/stage/columns";
import { tabCycleKey } from "../../shell/stage/views/tabKeys";
import { useProjects } from "../../shell/stores/projects";
import { toast } from "../../shell/stores/ui";
import { OutboxSlot, ReviewArea, useFileCommentAsk } from "../review/Composer";
import { UnsentBanner } from "../review/UnsentBanner";
import { composerActions, fileCommentAllowed } from "../review/actions";
import { Activity, OverviewThreads } from "../review/Conversation";
import { prPrompt, threadPrompt } from "../review/Threads";
import type { ReviewThread } from "../review/reviewClient";
import { ago } from "../workflow/panels";
import { FileBar, FileList, fileOrder, listFilterIn, useViewedProgress } from "./FileList";
import { diffKey, headMoved, loadAccounts, loadDiff, loadPr, localRepoFor, patchPrData, resolveLinks, setViewed, usePulls } from "../store";
import { ActionRow, type RowAction } from "./ActionRow";
import { LIST_MIN_PX, pullsLayout } from "./layout";
import { updatePullsView, usePullsView } from "../view";
import { useSlideAway } from "./slideAway";
import { useHiddenLines } from "./hiddenLines";
import { ON_WEB } from "../linkKeys";
import { RangeBar, type RangeChoice, type RangeShown } from "../review/RangeBar";
import { ChecksPanel } from "../workflow/Checks";
import { shownChecks, useChecks, useChecksWatch } from "../workflow/checksStore";
import { MarkdownPreview as Description } from "../workflow/Markdown";
import { WorkflowPanels, type WorkflowDetail } from "../workflow/WorkflowPanels";
import { canEditText } from "../workflow/DescriptionEditor";
import { useEditDrafts } from "../workflow/drafts";
import { PeopleRows } from "../workflow/People";
import { useReadOnly } from "../workflow/readOnly";
import { MoreActions } from "../workflow/MoreActions";
import { InboxView, RowFacts } from "../inbox/InboxView";
import { CommitsTab, pushedAfter, useCommitCount } from "./Commits";
import { NewCommitsBanner, RateBanner, RefreshBanner } from "./Banners";
import { DetailBranchSync } from "../project/BranchSync";
import { usePrPoll, usePrVersion } from "./refresh";
import { tabMenuItems, webEntries } from "./tabMenu";
import { useContextMenu } from "../../lib/ContextMenu";
import { onAttention, prSeen, watchPr } from "../inbox/attention";
import { CheckoutSheet } from "../checkout/CheckoutSheet";
import { CreateForm } from "../create/CreateForm";
import { LabelsLine } from "../meta/LabelsEditor";
import { ProjectMode, chosenRepo } from "../project/ProjectMode";
import { ModeSwitch } from "../project/ModeSwitch";
import { followProject } from "../project/follow";
import { checkProjects, useProjectStatus } from "../project/status";
import { refreshInbox, useInbox, watchInbox } from "../inbox/store";
import { baselineInbox, isUnread, markSeen, noteStamps, startSeen, usePrStamps, useSeen } from "../inbox/seen";
import { openRowMenu, webAddress as rowWebAddress, type RowActions } from "./rowMenu";
import { toggleMuted } from "./tabMenu";
import { useSettings } from "../../shell/stores/settings";
import { pullsClient, type Author, type ListPage, type PrCommit, type PrDetail } from "../client";
import { cachedPages, keepPages, listId, onListsReload, reloadEveryList } from "../listCache";
import {
  closeTab, decodedProject, filterLoaded, focusTab, openTab, parseForgeError, parseKey, patchUi, shortLabel,
  type DetailTab, type ForgeError, type ListSpec, type ListState, type PrSummary, type PullsViewState,
} from "../model";

/** The state chip of the pull request's bar. */
function chipOf(d: PrDetail): "Merged" | "Closed" | "Draft" | "Open" {
  return d.state === "merged" ? "Merged" : d.state === "closed" ? "Closed" : d.draft ? "Draft" : "Open";
}
const STATE_CHIP: Record<ReturnType<typeof chipOf>, string> = {
  Merged: "bg-purple-500/20 text-purple-700 dark:text-purple-300",
  Closed: "bg-red-500/15 text-red-700 dark:text-red-300",
  Draft: "bg-black/10 text-muted",
  Open: "bg-green-500/15 text-green-700 dark:text-green-300",
};

/** The bar's checks dot: its tooltip and colour by the head's rolled-up state. */
const CHECKS_DOT: Record<string, [string, string]> = {
  success: ["Checks passed", "bg-success"],
  failure: ["Checks failed", "bg-danger"],
  pending: ["Checks running", "bg-warning"],
};

/** Author, branches and update time: the details open with them; the people and labels follow. */
function DetailsLine({ detail }: { detail: PrDetail }) {
  return (
    <div data-pr-details className="mb-2 flex flex-wrap gap-x-2 text-xs text-muted">
      <span className="font-semibold text-fg">{detail.author?.login ?? "ghost"}</span>
      <span data-pr-branches className="min-w-0 font-mono [overflow-wrap:anywhere]">{detail.baseRef} ← {detail.headRef}</span>
      {detail.updatedAt && <span title={detail.updatedAt}>updated {ago(detail.updatedAt)}</span>}
    </div>
  );
}


/** The mute toggle's sign: a bell, struck through while the pull request's notifications are muted. */
function BellIcon({ off }: { off: boolean }) {
  return (
    <svg aria-hidden width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.75} strokeLinecap="round" strokeLinejoin="round">
      <path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9" />
      <path d="M10.3 21a1.94 1.94 0 0 0 3.4 0" />
      {off && <path d="M3 3l18 18" />}
    </svg>
  );
}

/** The detail held for a pull request, for the actions that read it when they run. */
const heldDetail = (key: string): PrDetail | undefined => usePulls.getState().prs[key]?.detail;

// The asks from the tab menu already answered, so a detail shown again does not answer them twice.
const answered = new Map<string, number>();
function takeAsk(id: string, count: number): boolean {
  if (count <= (answered.get(id) ?? 0)) return false;
  answered.set(id, count);
  return true;
}

function useViewState(viewId: string): [PullsViewState, (f: (s: PullsViewState) => PullsViewState) => void] {
  const state = usePullsView(viewId);
  const update = useCallback((f: (s: PullsViewState) => PullsViewState) => updatePullsView(viewId, f), [viewId]);
  return [state, update];
}

function errorText(e: unknown): string {
  return parseForgeError(e).message;
}

function toastError(e: unknown): void {
  toast(errorText(e), "error");
}

/** Where the web shows a pull request (the row menus choose it the same way). */
export async function webAddress(pr: PrDetail): Promise<string> {
  return rowWebAddress(pr);
}

/**
 * Hands the pull request, or one of its threads, to a coding agent of the project. The prompt
 * names the address the app would open, never one the host's answer points elsewhere with.
 */
function handPull(detail: PrDetail, root: string | null, thread?: ReviewThread): void {
  void webAddress(detail).catch(() => null).then((url) => {
    const pr = { number: detail.number, title: detail.title, url, host: parseKey(detail.key)?.host ?? "" };
    return thread
      ? handToAgent({ root, title: `review thread of #${detail.number}`, prompt: threadPrompt(thread, pr) })
      : handToAgent({ root, title: `review of #${detail.number}`, prompt: prPrompt(pr) });
  });
}

export default function PullsApp({ viewId, visible }: { viewId: string; visible: boolean }) {
  const [state, update] = useViewState(viewId);
  const accounts = usePulls((s) => s.accounts);
  const accountError = usePulls((s) => s.accountsError);
  const roots = useViewOrder(viewId);
  const projects = useProjects((s) => s.items);
  const links = usePulls((s) => s.links);
  const linkErrors = usePulls((s) => s.linksErrors);
  // Each "Create pull request" asks the form to read the branch again, also when it is already open.
  const [createAsk, setCreateAsk] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  // Too narrow for a list beside the detail (a side panel, a split pane): one of them at a time.
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const watch = new ResizeObserver(() => setWidth(el.clientWidth));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  // The view's column toggle (and Ctrl+Alt+B) hides the column where it is shown, on the stage
  // or in the side panel; untouched, the column shows as wide as the view allows.
  const { placement } = useContext(ViewContext);
  const columnOff = useColumns((s) => s.columns[viewId]?.[placement] === false);

  useEffect(() => {
    void loadAccounts();
  }, []);
  // The marks of what was seen are read and followed from the start, whichever side the column
  // shows: the tabs' and the lists' unread dots need them as much as the inbox does.
  useEffect(startSeen, []);

  // While accounts exist the view keeps the inbox fresh, as far as it is on screen.
  const hasAccounts = !!accounts && accounts.length > 0;
  const watch = useRef<ReturnType<typeof watchInbox> | null>(null);
  useEffect(() => {
    if (!hasAccounts) return;
    const w = watchInbox(visible, state.tabs, Object.keys(links));
    watch.current = w;
    return () => {
      w.stop();
      watch.current = null;
    };
  }, [hasAccounts]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => watch.current?.visible(visible), [visible]);
  useEffect(() => watch.current?.tabs(state.tabs), [state.tabs]);
  const linkedRoots = Object.keys(links).join("\n");
  useEffect(() => watch.current?.linked(linkedRoots ? linkedRoots.split("\n") : []), [linkedRoots]);

  const accountIds = (accounts ?? []).map((a) => a.id).join(",");
  useEffect(() => resolveLinks(roots), [roots.join("\n"), accountIds]); // eslint-disable-line react-hooks/exhaustive-deps

  // Whether the column shows the project's side; read when a row opens a pull request.
  const projectSide = useRef(false);
  const openKey = useCallback(
    (key: string, background = false) => {
      update((s) => {
        const fresh = !s.ui[key];
        const next = openTab(s, key, { background });
        // From the project's side a pull request is met first as a whole: it opens on its Overview.
        return fresh && projectSide.current ? patchUi(next, key, { tab: "overview" }) : next;
      });
      // A tab opened behind the active one is read at once, so it shows without a wait when chosen.
      if (background) {
        void loadPr(key);
      }
      // The clicked row goes with the list; the keys stay with this view.
      requestAnimationFrame(() => {
        if (!root.current?.contains(document.activeElement)) root.current?.focus();
      });
    },
    [update],
  );

  // Ctrl+W closes the active tab and Ctrl+Tab moves between tabs while this view has the keys.
  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      // Focus lost to the page (a clicked row went away) still belongs to the stage's focused view.
      const lost = document.activeElement === document.body && useStage.getState().focused === viewId;
      const inside = root.current && (root.current.contains(document.activeElement) || lost);
      if (!inside) return;
      const typing = e.target instanceof HTMLElement && (e.target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName));
      const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
      // j / k: the next or previous changed file of the active pull request.
      const shownTab = state.active ? state.ui[state.active]?.tab : undefined;
      if (plain && !typing && state.active && shownTab !== "commits" && shownTab !== "checks" && (e.key === "j" || e.key === "k")) {
        // The list's order, files in folded folders too (the list opens them), as far as its
        // filter lists them; too narrow for the list, all the files in the order it would show.
        const paths = fileOrder(state.active, listFilterIn(root.current));
        if (paths.length === 0) return;
        const at = paths.indexOf(state.ui[state.active]?.file ?? "");
        const next = e.key === "j" ? Math.min(paths.length - 1, at + 1) : Math.max(0, at < 0 ? 0 : at - 1);
        e.preventDefault();
        const key = state.active;
        update((s) => patchUi(s, key, { file: paths[next]!, tab: "files" }));
        return;
      }
      // Ctrl+Shift+C outside text fields: the active pull request's link.
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === "c" && !typing && state.active) {
        const d = heldDetail(state.active);
        if (!d) return;
        e.preventDefault();
        e.stopPropagation();
        void webAddress(d).then((url) => copyWithToast(url, "Link copied"), (err) => toastError(err));
        return;
      }
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      // Ctrl+Shift+Enter: finish the review, in the review box of the Files tab.
      if (e.key === "Enter" && e.shiftKey && state.active) {
        e.preventDefault();
        e.stopPropagation();
        const key = state.active;
        update((s) => patchUi(s, key, { tab: "files" }));
        focusReviewSummary(() => root.current);
        return;
      }
      if (e.key.toLowerCase() === "w" && !e.shiftKey && state.active) {
        e.preventDefault();
        e.stopPropagation();
        const key = state.active;
        update((s) => closeTab(s, key));
      } else {
        // Ctrl+Tab / Ctrl+Shift+Tab, or Ctrl+Shift+] / Ctrl+Shift+[, with the list counting as a tab.
        // Shift+Tab may come without its key name (GTK calls it another key): the physical key tells.
        const step = tabCycleKey({ key: e.code === "Tab" ? "Tab" : e.key, code: e.code, ctrlKey: true, altKey: false, shiftKey: e.shiftKey, metaKey: false });
        if (step === null) return;
        e.preventDefault();
        e.stopPropagation();
        const order: (string | null)[] = [null, ...state.tabs];
        const at = order.indexOf(state.active);
        const next = order[(at + (step < 0 ? order.length - 1 : 1)) % order.length] ?? null;
        update((s) => focusTab(s, next));
        // The view that held the focus may be gone with the tab: the keys stay with this view.
        requestAnimationFrame(() => {
          if (!root.current?.contains(document.activeElement)) root.current?.focus();
        });
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [visible, viewId, state.active, state.tabs, state.ui, update]);

  // The view's project: the one it is attached to while that is open, else its workspace's active one.
  const attached = useStage((s) => s.views?.[viewId]?.root ?? null);
  const activeRoot = useViewActiveRoot(viewId);
  const viewRoot = attached && roots.includes(attached) ? attached : activeRoot && roots.includes(activeRoot) ? activeRoot : null;
  const mode = viewRoot ? state.mode : "inbox";
  projectSide.current = mode === "project";
  const { showColumn, showDetail, columnAlone, filesHidden } = pullsLayout(width, { active: !!state.active, creating: !!state.creating, columnOff });
  const attachTo = (r: string) => {
    if (useStage.getState().views?.[viewId]) useStage.getState().setRoot(viewId, r);
    else useProjects.getState().activate(r);
  };
  const branchKey = useProjectStatus((s) => {
    if (!viewRoot) return undefined;
    const st = s.byRoot[viewRoot];
    if (!st) return undefined;
    return chosenRepo(st, state.repoByRoot[viewRoot])?.branchPr?.key ?? null;
  });
  const linkedOf = useProjectStatus((s) => (viewRoot ? chosenRepo(s.byRoot[viewRoot], state.repoByRoot[viewRoot])?.link : undefined));
  const followed = useRef<string | null>(null);
  useEffect(() => {
    if (mode !== "project" || !viewRoot) return;
    const from = followed.current;
    followed.current = viewRoot;
    const foreign = (key: string) => {
      const k = parseKey(key);
      return !linkedOf || !k || k.host !== linkedOf.host || k.project.toLowerCase() !== linkedOf.project.toLowerCase();
    };
    // At start a view already showing a pull request keeps it.
    if (from === null && state.active !== null) {
      if (branchKey) update((s) => ({ ...s, autoShown: { ...s.autoShown, [viewRoot]: branchKey } }));
      return;
    }
    update((s) => followProject(s, from, viewRoot, branchKey, foreign));
  }, [mode, viewRoot, branchKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // The active pull request is watched in the window's seen registry: on screen while this
  // view is visible and shows its detail; seen while the window is also in front.
  const prWatch = useRef<ReturnType<typeof watchPr> | null>(null);
  useEffect(() => {
    if (!state.active) return;
    const w = watchPr(`pr:${state.active}`, viewId);
    prWatch.current = w;
    return () => {
      w.dispose();
      if (prWatch.current === w) prWatch.current = null;
    };
  }, [viewId, state.active]);
  useEffect(() => prWatch.current?.update({ onScreen: visible && showDetail }), [viewId, state.active, visible, showDetail]);

  const menu = useContextMenu();
  const newPane = (key: string) => {
    const root = useStage.getState().views?.[viewId]?.root ?? null;
    useStage.getState().addView("pulls", { root, state: openTab(state, key) as unknown as Record<string, unknown> });
  };
  // "Check out…" opens the pull request and its checkout sheet: the sheet belongs to the detail.
  const checkoutOf = (key: string) => (localRepoFor(key, links) ? () => {
    update((s) => openTab(s, key));
    usePrVersion.getState().askCheckout(key);
  } : undefined);
  const rowActions = (key: string): RowActions => ({ onNewPane: () => newPane(key), onCheckout: checkoutOf(key) });
  const openTabMenu = (e: ReactMouseEvent, key: string) => {
    e.preventDefault();
    const at = { clientX: e.clientX, clientY: e.clientY, type: e.type, currentTarget: e.currentTarget };
    const d = heldDetail(key);
    const address = d ? webAddress(d) : pullsClient.webUrl(key);
    void address.then(
      (url) => menu.open(at, tabMenuItems({
        key, tabs: state.tabs, url, title: d?.title ?? null, headRef: d?.headRef || null,
        onNewPane: () => newPane(key),
        onRefresh: () => usePrVersion.getState().ask(key),
        onCheckout: checkoutOf(key),
        onClose: (keys) => update((s) => keys.reduce(closeTab, s)),
      })),
      (err) => toastError(err),
    );
  };

  // The active pull request's actions in the header. They read the held detail when they run;
  // the address is the one every menu chooses.
  const webMenu = useContextMenu();
  const activeMuted = useSettings((s) => (state.active ? ((s.settings.pullsMuted as string[] | undefined) ?? []).includes(state.active) : false));
  // Handing over names the pull request's title: offered once it is read.
  const activeRead = usePulls((s) => (state.active ? !!s.prs[state.active]?.detail : false));
  const addressOf = (key: string) => {
    const d = heldDetail(key);
    return d ? webAddress(d) : pullsClient.webUrl(key);
  };
  const prActions = (key: string): RowAction[] => {
    const checkout = checkoutOf(key);
    return [
      ...(checkout ? [{ id: "checkout", label: "Check out…", mark: "data-pr-checkout", run: checkout }] : []),
      {
        id: "mute", label: "Mute notifications for this pull request", mark: "data-pr-mute", pressed: activeMuted, icon: <BellIcon off={activeMuted} />,
        run: () => useSettings.getState().update((s) => ({ pullsMuted: toggleMuted((s.pullsMuted as string[] | undefined) ?? [], key) })),
      },
      ...(activeRead ? [{
        // The project holding the repository, else the one this view is in.
        id: "agent", label: "Hand to agent",
        run: () => {
          const d = heldDetail(key);
          if (d) handPull(d, localRepoFor(key, links)?.root ?? viewRoot);
        },
      }] : []),
      { id: "pane", label: "Open in new pane", run: () => newPane(key) },
      { id: "copy", label: "Copy link", run: () => void addressOf(key).then((url) => copyWithToast(url, "Link copied"), toastError) },
      {
        // Where to open it: the web's default, the other browser, or a web app that takes the address.
        id: "web", label: "Open on web…",
        run: (anchor) => void addressOf(key).then((url) => {
          if (!anchor.isConnected) return;
          const r = anchor.getBoundingClientRect();
          webMenu.openAt(r.left, r.bottom + 2, webEntries(url).map((item, i) => (i === 0 ? { ...item, separatorBefore: false } : item)), anchor);
        }, toastError),
      },
    ];
  };

  // The header's "Refresh": everything this view shows, asked again now, the host's short-term
  // memory of the project's status included.
  const inboxLoading = useInbox((s) => s.loading);
  const prLoading = usePulls((s) => (state.active ? !!s.prs[state.active]?.loading : false));
  // The tabs' titles as one text, so a change elsewhere in a record does not draw the whole app again.
  const tabTitles = usePulls((s) => state.tabs.map((k) => s.prs[k]?.detail?.title ?? "").join("\0")).split("\0");
  const refreshAll = () => {
    if (viewRoot) void checkProjects([viewRoot], true);
    void loadAccounts();
    void refreshInbox(true);
    // The repository lists on screen read again from their start, the kept pages forgotten.
    reloadEveryList();
    if (state.active) usePrVersion.getState().ask(state.active);
  };

  // The open tabs whose pull request changed since the user last looked at it.
  const seenDoc = useSeen((s) => s.doc);
  const inboxNow = useInbox((s) => s.inbox);
  // An inbox that came before the marks were read: its new accounts get their baseline now.
  useEffect(() => {
    if (hasAccounts && inboxNow && seenDoc) void baselineInbox(inboxNow);
  }, [hasAccounts, inboxNow, seenDoc]);
  const stamps = usePrStamps((s) => s.byKey);
  const unreadTabs = useMemo(() => {
    const out = new Set<string>();
    const open = new Set(state.tabs);
    for (const section of inboxNow?.sections ?? [])
      for (const item of section.items) if (open.has(item.key) && isUnread(item, seenDoc)) out.add(item.key);
    // Pull requests in no section (opened from a list, a link or an agent) by what was last heard of them.
    for (const key of open) {
      const heard = stamps[key];
      if (heard && isUnread({ key, ...heard }, seenDoc)) out.add(key);
    }
    return out;
  }, [inboxNow, seenDoc, state.tabs, stamps]);

  const colorOf = (key: string) => {
    const local = localRepoFor(key, links);
    return local ? (projects[local.root]?.color ?? "#888") : "#888";
  };

  // A key that makes its own control go away (Enter on a repository of the inbox, the list's
  // back button, a row that moves to another section) would leave the keyboard on the page,
  // where the next key reaches no view and Tab starts again outside the panel: the keyboard
  // stays with this view. Escape is left alone: blurring a field is how it steps out of one.
  const keepKeyboard = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") return;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const el = root.current;
      const now = document.activeElement;
      if (el?.isConnected && (!now || now === document.body)) el.focus({ preventScroll: true });
    }));
  };

  const refreshButton = (
    <button type="button" data-pulls-refresh aria-label="Refresh" title="Refresh" aria-busy={inboxLoading || prLoading} onClick={refreshAll}
      className="flex h-7 w-7 shrink-0 items-center justify-center rounded text-muted hover:bg-hover hover:text-fg">
      <span aria-hidden className={inboxLoading || prLoading ? "inline-block animate-spin" : "inline-block"}>↻</span>
    </button>
  );

  return (
    <div ref={root} tabIndex={-1} data-pulls-app={viewId} onKeyDownCapture={keepKeyboard}
      className="flex h-full min-h-0 flex-col text-sm outline-none">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-border px-2">
        <span data-pulls-title className="flex shrink-0 items-center gap-1.5 font-semibold">
          <span aria-hidden className="text-muted"><DockIcon name="git-pull-request" size={14} /></span>
          Pull Requests
        </span>
        {/* The strip's tabs come first: the actions fold into "⋯" before the strip scrolls, and it
            keeps room for the way back and a tab. */}
        <div className="min-w-36 flex-initial">
          <TabStrip
            label="Open pull requests"
            listLabel="All open pull requests"
            active={state.active ?? "home"}
            items={state.tabs.map((k) => ({ id: k, label: shortLabel(k), hint: k }))}
            onPick={(id) => update((s) => focusTab(s, id))}
            // The way back to the list stays in view however many tabs a narrow strip scrolls.
            lead={(
              <button
                type="button"
                role="tab"
                data-strip-tab="home"
                aria-selected={state.active === null}
                title="Pull request list"
                onClick={() => update((s) => focusTab(s, null))}
                className={`h-7 shrink-0 whitespace-nowrap rounded px-2 ${state.active === null ? "bg-selected" : "hover:bg-hover"}`}
              >
                {placement === "stage" ? "≡ Pull Requests" : "≡"}
              </button>
            )}
          >
            {state.tabs.map((k, i) => (
              <div
                key={k}
                role="tab"
                tabIndex={0}
                data-strip-tab={k}
                data-pr-tab={k}
                aria-selected={state.active === k}
                title={tabTitles[i] ? `${k}\n${tabTitles[i]}` : k}
                onClick={() => update((s) => focusTab(s, k))}
                onAuxClick={(e) => e.button === 1 && update((s) => closeTab(s, k))}
                onContextMenu={(e) => openTabMenu(e, k)}
                className={`flex h-7 shrink-0 cursor-default items-center gap-1 rounded px-2 ${state.active === k ? "bg-selected" : "hover:bg-hover"}`}
              >
                <span className="h-2 w-2 rounded-full" style={{ background: colorOf(k) }} aria-hidden />
                <span>{shortLabel(k)}</span>
                {state.active !== k && unreadTabs.has(k) && (
                  <span data-pr-tab-unread title="Updated since you looked" aria-label="Updated since you looked" className="h-1.5 w-1.5 rounded-full bg-accent" />
                )}
                <button
                  type="button"
                  aria-label={`Close ${shortLabel(k)}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    update((s) => closeTab(s, k));
                  }}
                  className="ml-1 rounded px-1 text-muted hover:bg-hover"
                >
                  ×
                </button>
              </div>
            ))}
          </TabStrip>
        </div>
        {state.active ? <ActionRow key={state.active} lead={refreshButton} actions={prActions(state.active)} /> : <><span className="flex-1" />{refreshButton}</>}
        {menu.node}
        {webMenu.node}
      </div>
      {accounts === null ? (
        <div className="flex flex-1 items-center justify-center">
          <Spinner />
        </div>
      ) : accounts.length === 0 ? (
        <div data-pulls-empty className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center text-muted">
          {accountError && <p role="alert">{accountError}</p>}
          <p>Connect GitHub or GitLab to review pull requests from all your projects here. Sign-ins stay on this computer, in the system keyring.</p>
          <Button onClick={() => openSettings("codeHosting")}>Connect in Settings › Code hosting</Button>
        </div>
      ) : (
        <div className="flex min-h-0 flex-1">
          {showColumn && (
          <div data-pulls-column className={columnAlone ? "flex min-w-0 flex-1 flex-col overflow-auto" : "flex w-2/5 max-w-80 shrink-0 flex-col overflow-auto border-r border-border"}
            style={columnAlone ? undefined : { minWidth: state.active ? 160 : LIST_MIN_PX }}>
            {state.active ? (
              <ActiveColumn viewKey={state.active} state={state} update={update}
                back={mode === "project" && viewRoot ? (projects[viewRoot]?.name ?? "This project") : "Inbox"} />
            ) : state.list && mode === "inbox" ? (
              <RepoList spec={state.list} update={update} onOpen={openKey} rowActions={rowActions} />
            ) : (
              <>
                {viewRoot && <ModeSwitch name={projects[viewRoot]?.name ?? "This project"} mode={mode} onMode={(m) => update((s) => ({ ...s, mode: m, list: undefined }))} />}
                {mode === "project" && viewRoot ? (
                  <ProjectMode root={viewRoot} roots={roots} visible={visible} accounts={accounts} state={state} update={update}
                    project={(r) => ({ name: projects[r]?.name ?? r, color: projects[r]?.color ?? "#888" })}
                    onOpen={(key) => openKey(key)}
                    onAttach={(r) => attachTo(r)}
                    onCreate={(r, repo) => {
                      setCreateAsk((n) => n + 1);
                      update((s) => ({ ...s, creating: { root: r, repo } }));
                    }}
                    list={(host, project) => (
                      <RepoList spec={state.list?.host === host && state.list.project === project ? state.list : { host, project, state: "open", query: "", author: "any" }}
                        update={(f) => update((s) => f(s.list?.host === host && s.list.project === project ? s : { ...s, list: { host, project, state: "open", query: "", author: "any" } }))}
                        onOpen={openKey} rowActions={rowActions} embedded />
                    )} />
                ) : (
                  <>
              <InboxView accounts={accounts} links={links} linkErrors={linkErrors} roots={roots} visible={visible}
                project={(r) => ({ name: projects[r]?.name ?? r, color: projects[r]?.color ?? "#888" })}
                scope={state.scope} onScope={(scope) => update((s) => ({ ...s, scope }))} onOpen={openKey} rowActions={rowActions}
                onList={(host, project) => update((s) => ({ ...s, list: { host, project, state: "open", query: "", author: "any" } }))} />
                  </>
                )}
              </>
            )}
          </div>
          )}
          {showDetail && (
          <div data-pulls-detail className="min-w-0 flex-1 overflow-auto">
            {state.creating && (
              // Kept while a pull request's tab is in front, so what was typed is there on coming back.
              <div hidden={!!state.active} data-create-holder>
                <CreateForm root={state.creating.root} repo={state.creating.repo} asked={createAsk} visible={visible && !state.active}
                  onCancel={() => update((s) => ({ ...s, creating: null }))}
                  onCreated={(key) => update((s) => openTab({ ...s, creating: null }, key))} />
              </div>
            )}
            {state.active ? (
              <Detail key={state.active} prKey={state.active} visible={visible} state={state} update={update} local={localRepoFor(state.active, links)}
                narrow={filesHidden} />
            ) : state.creating ? null : (
              <div data-pulls-placeholder className="flex h-full items-center justify-center p-6 text-muted">{mode === "project" ? "Pick a pull request on the left — the current branch’s opens here by itself." : "Select a pull request in the inbox."}</div>
            )}
          </div>
          )}
        </div>
      )}
    </div>
  );
}

const STATES: { id: ListState; label: string }[] = [
  { id: "open", label: "Open" },
  { id: "closed", label: "Closed" },
  { id: "merged", label: "Merged" },
  { id: "all", label: "All" },
];


export function RepoList({ spec, update, onOpen, rowActions, embedded = false }: {
  spec: ListSpec; update: (f: (s: PullsViewState) => PullsViewState) => void; onOpen: (key: string, background?: boolean) => void; embedded?: boolean;
  /** A row's further actions (a new pane, the checkout). */
  rowActions?: (key: string) => RowActions;
}) {
  const [pages, setPages] = useState<ListPage[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [typed, setTyped] = useState(spec.query);
  const syntax = pages[0]?.querySyntax;
  const author: Author = spec.author === "any" ? null : spec.author === "me" ? { kind: "Me" } : { kind: "Login", login: spec.author };
  const id = listId(spec.host, spec.project, spec.state, syntax === "none" ? "" : spec.query, spec.author);

  const load = useCallback(
    async (cursor: string | null, before: ListPage[]) => {
      setLoading(true);
      setError(null);
      try {
        const query = syntax === "none" || !spec.query ? null : spec.query;
        const page = await pullsClient.list(spec.host, spec.project, spec.state, query, author, cursor);
        const all = [...before, page];
        noteStamps(page.items);
        keepPages(id, all);
        setPages(all);
      } catch (e) {
        setError(errorText(e));
      } finally {
        setLoading(false);
      }
    },
    [id], // eslint-disable-line react-hooks/exhaustive-deps
  );

  useEffect(() => {
    const cached = cachedPages(id);
    if (cached) setPages(cached);
    else void load(null, []);
  }, [id, load]);
  // The repository's pull requests changed from here, or the view's "Refresh": read the list
  // again from its start.
  useEffect(() => onListsReload((host, project) => {
    if (host === null || (host === spec.host && project === spec.project)) void load(null, []);
  }), [spec.host, spec.project, load]);

  useEffect(() => {
    if (typed === spec.query) return;
    const t = setTimeout(() => update((s) => (s.list ? { ...s, list: { ...s.list, query: typed } } : s)), 400);
    return () => clearTimeout(t);
  }, [typed]); // eslint-disable-line react-hooks/exhaustive-deps

  const seen = new Set<string>();
  let rows = pages.flatMap((p) => p.items).filter((r) => !seen.has(r.key) && !!seen.add(r.key));
  if (syntax === "none") rows = filterLoaded(rows, spec.query);
  const placeholder = syntax === "qualifiers" ? "Search or GitHub qualifiers" : syntax === "none" ? "Filter loaded" : "Search titles";
  const last = pages.at(-1);
  const open = (e: ReactMouseEvent, key: string) => onOpen(key, e.altKey || e.ctrlKey || e.metaKey || e.button === 1);
  const rowMenu = useContextMenu();
  const doc = useSeen((s) => s.doc);
  const unreadRows = rows.filter((r) => typeof r.updatedAt === "string" && isUnread(r, doc));

  return (
    <div data-pulls-list={`${spec.host}/${spec.project}`} className="flex flex-col gap-1 p-2">
      {!embedded && (
        <button type="button" onClick={() => update((s) => ({ ...s, list: undefined }))} className="self-start rounded px-1 text-left hover:bg-hover">
          ← Inbox · {decodedProject(spec.project)}
        </button>
      )}
      {rowMenu.node}
      {/* Any state's list can hold pull requests changed since the user looked. On the
          project's side, below the branch card, the list says what it is and how many are open;
          from the inbox its back button names the repository. */}
      {(pages.length > 0 || embedded) && (
        <div data-pulls-list-head className="flex flex-wrap items-center gap-2 text-xs text-muted">
          {embedded && <span data-pulls-list-title className="text-[13px] font-semibold text-fg">Pull requests</span>}
          {embedded && pages.length > 0 && spec.state === "open" && <span data-pulls-open-count>{`${rows.length}${last?.next ? "+" : ""} open`}</span>}
          {pages.length > 0 && (
            <button type="button" data-pulls-mark-listed disabled={unreadRows.length === 0} className="rounded px-1 hover:bg-hover hover:text-fg disabled:opacity-50"
              onClick={() => void markSeen(unreadRows.map((r) => ({ key: r.key, updatedAt: String(r.updatedAt) })))}>Mark listed as read</button>
          )}
        </div>
      )}
      <div role="tablist" aria-label="State" className="flex flex-wrap gap-1">
        {STATES.map((s) => (
          <button key={s.id} type="button" role="tab" aria-selected={spec.state === s.id} onClick={() => update((v) => (v.list ? { ...v, list: { ...v.list, state: s.id } } : v))}
            className={`rounded px-2 text-xs ${spec.state === s.id ? "bg-selected" : "hover:bg-hover"}`}>
            {s.label}
          </button>
        ))}
      </div>
      <div role="group" aria-label="Author" className="flex items-center gap-1 text-xs">
        {(["any", "me"] as const).map((a) => (
          <button key={a} type="button" aria-pressed={spec.author === a} onClick={() => update((v) => (v.list ? { ...v, list: { ...v.list, author: a } } : v))}
            className={`rounded px-2 ${spec.author === a ? "bg-selected" : "hover:bg-hover"}`}>
            {a === "any" ? "Anyone" : "Me"}
          </button>
        ))}
        {pages[0]?.authorFilter !== "me" && (
          <input aria-label="Author login" placeholder="User…" defaultValue={spec.author === "any" || spec.author === "me" ? "" : spec.author}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              const login = e.currentTarget.value.trim();
              update((v) => (v.list ? { ...v, list: { ...v.list, author: login || "any" } } : v));
            }}
            className="w-24 rounded border border-border bg-transparent px-1" />
        )}
      </div>
      <input
        aria-label="Search pull requests"
        placeholder={placeholder}
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && update((s) => (s.list ? { ...s, list: { ...s.list, query: typed } } : s))}
        className="rounded border border-border bg-transparent px-2 py-1 text-xs"
      />
      {error && <div role="alert" className="rounded bg-red-500/10 px-2 py-1 text-xs">{error}</div>}
      {rows.map((r) => (
        <button key={r.key} type="button" data-pr-row={r.key} data-unread={isUnread(r, doc) ? "true" : "false"}
          onClick={(e) => open(e, r.key)} onAuxClick={(e) => e.button === 1 && open(e, r.key)}
          onContextMenu={(e) => openRowMenu(rowMenu, e, {
            key: r.key, url: r.url, title: r.title ?? null, updatedAt: typeof r.updatedAt === "string" ? r.updatedAt : null, unread: isUnread(r, doc), onOpen,
            headRef: typeof r.headRef === "string" ? r.headRef : null,
          }, rowActions?.(r.key))}
          onKeyDown={(e) => e.key === "Enter" && onOpen(r.key, e.altKey)}
          className="flex flex-col rounded px-1 py-1 text-left hover:bg-hover">
          <span className="flex min-w-0 items-baseline gap-1.5">
            <span data-unread-dot={isUnread(r, doc) || undefined} aria-label={isUnread(r, doc) ? "Unread" : undefined}
              className={`h-1.5 w-1.5 shrink-0 self-center rounded-full ${isUnread(r, doc) ? "bg-accent" : ""}`} />
            <span className="text-muted">#{r.number}</span>
            <span className={`min-w-0 flex-1 truncate ${isUnread(r, doc) ? "font-semibold" : ""}`} title={r.title}>{r.title}</span>
            <span data-pr-row-state className="text-xs text-muted">{r.draft ? "Draft" : r.state === "merged" ? "Merged" : r.state === "closed" ? "Closed" : "Open"}</span>
          </span>
          <span className="flex items-center gap-1.5 overflow-hidden whitespace-nowrap pl-3 text-xs text-muted">
            <RowFacts pr={r} now={Date.now()} />
          </span>
        </button>
      ))}
      {!loading && !error && pages.length > 0 && rows.length === 0 && <div className="text-muted">No pull requests.</div>}
      {loading && <Spinner />}
      {last?.next && !loading && (
        <Button onClick={() => void load(last.next, pages)}>Load more</Button>
      )}
    </div>
  );
}

/** The open pull request's column; `back` names where its back button leads (the inbox, or the project's list). */
function ActiveColumn({ viewKey, state, update, back }: {
  viewKey: string; state: PullsViewState; update: (f: (s: PullsViewState) => PullsViewState) => void; back: string;
}) {
  const k = parseKey(viewKey);
  const detail = usePulls((s) => s.prs[viewKey]?.detail);
  const readOnly = useReadOnly(detail?.accountId);
  // Asked when the menu opens: the detail is read by then, and a whole-file comment is offered
  // only where the host takes them and the user may write.
  const commentOnFile = () => {
    const shown = heldDetail(viewKey);
    if (!shown || !fileCommentAllowed({ readOnly, detail: shown, review: null })) return null;
    return (file: string) => {
      useFileCommentAsk.getState().ask(viewKey, file);
      update((s) => patchUi(s, viewKey, { file, tab: "files" }));
    };
  };
  return (
    <FileList prKey={viewKey} selected={state.ui[viewKey]?.file ?? null} backLabel={`← ${back} · ${k ? `${decodedProject(k.project)}#${k.number}` : viewKey}`}
      onBack={() => update((s) => focusTab(s, null))} headOf={() => heldDetail(viewKey)?.headSha ?? null}
      headRefOf={() => heldDetail(viewKey)?.headRef ?? null}
      onOpen={(file) => update((s) => patchUi(s, viewKey, { file, tab: "files" }))} onCommentOnFile={commentOnFile} />
  );
}

/** The description as sanitised HTML: no script, no raw handlers, remote images only when asked. */

/**
 * Finishing a review happens in the review box of the Files tab: the box is focused as soon as
 * the tab has drawn it (a frame or a few after switching to it).
 */
function focusReviewSummary(within: () => HTMLElement | null, tries = 60): void {
  const box = within()?.querySelector<HTMLTextAreaElement>("[data-testid=pr-review-summary]");
  if (box) box.focus();
  else if (tries > 0) requestAnimationFrame(() => focusReviewSummary(within, tries - 1));
}

const FINISH_REVIEW = "Finish review";

function Detail(props: {
  prKey: string;
  visible: boolean;
  state: PullsViewState;
  update: (f: (s: PullsViewState) => PullsViewState) => void;
  local: { root: string; repo: string; remote?: string } | null;
  /** The changed-files list is not beside the detail: the Files tab shows a file bar instead. */
  narrow: boolean;
}) {
  const { prKey, visible, state, update, local, narrow } = props;
  // A copy read before (a tab opened in the background, or shown earlier) shows while it is read again.
  const detail = usePulls((s) => s.prs[prKey]?.detail ?? null);
  // The last read's failure: over the copy on screen, or in its place when there is none.
  const error = usePulls((s) => s.prs[prKey]?.error ?? null);
  const refreshedAt = usePulls((s) => s.prs[prKey]?.refreshedAt ?? null);
  const [checkingOut, setCheckingOut] = useState(false);
  const ui = state.ui[prKey];
  const tab = ui?.tab ?? "files";
  const reviewedHead = ui?.reviewedHead ?? null;
  const commitCount = useCommitCount(prKey, detail?.headSha ?? null);
  const fileCount = usePulls((s) => s.prs[prKey]?.files?.length ?? null);
  const showDetails = useSettings((s) => s.settings.pullsDetails === true);
  const readOnly = useReadOnly(detail?.accountId);
  const reload = useCallback(() => void loadPr(prKey), [prKey]);
  // Shown again, a held copy is only asked whether it changed; a first showing reads it in full.
  useEffect(() => void loadPr(prKey, { ifChanged: !!heldDetail(prKey) }), [prKey]);
  // The head the user opened: merges and auto-merge are sent for it and no other.
  const openedHead = detail?.headSha ?? null;
  useEffect(() => {
    if (openedHead) update((s) => (s.ui[prKey]?.reviewedHead ? s : patchUi(s, prKey, { reviewedHead: openedHead })));
  }, [prKey, openedHead, update]);
  // While shown, a conditional read; a host that said it is rate-limited is not asked before the time it named.
  const poll = useCallback(() => void loadPr(prKey, { ifChanged: true }), [prKey]);
  usePrPoll(visible, poll);
  // On screen in a focused, shown window the pull request counts as read at the time it was
  // last changed: again on each return to the window and whenever it changes while shown.
  const updatedAt = detail?.updatedAt ?? null;
  // Seen is the window's seen registry's word: the view shows it, is visible, and the window is
  // in front and shown; each time that becomes so again (a return to the window) it is marked.
  useEffect(() => {
    if (!visible || !updatedAt) return;
    const tag = `pr:${prKey}`;
    let was = false;
    const mark = () => {
      const now = prSeen(tag);
      if (now && !was) void markSeen([{ key: prKey, updatedAt }]);
      was = now;
    };
    mark();
    return onAttention(mark);
  }, [visible, prKey, updatedAt]);
  // "Refresh" from the tab's menu: a full read, and the files with it.
  const asked = usePrVersion((s) => s.asked[prKey] ?? 0);
  useEffect(() => {
    if (!takeAsk(`refresh\0${prKey}`, asked)) return;
    reload();
  }, [asked]); // eslint-disable-line react-hooks/exhaustive-deps
  const askedCheckout = usePrVersion((s) => s.checkout[prKey] ?? 0);
  useEffect(() => {
    if (takeAsk(`checkout\0${prKey}`, askedCheckout) && local) setCheckingOut(true);
  }, [askedCheckout]); // eslint-disable-line react-hooks/exhaustive-deps
  const progress = useViewedProgress(prKey);
  const reloading = usePulls((s) => !!s.prs[prKey]?.loading);
  const topRef = useRef<HTMLDivElement>(null);
  // Where the review panel puts its unsent-comment banner: among the banners above the bar.
  const [outboxSlot, setOutboxSlot] = useState<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const topHidden = useSlideAway(contentRef, topRef, !!detail);
  const checksEntry = useChecks((s) => s.byKey[prKey]);
  useChecksWatch(prKey, detail?.headSha ?? "", detail?.accountId, visible && !!detail, (head) => headMoved(prKey, detail?.headSha ?? "", head));
  // A failure stands in for the pull request only once no read of it is under way.
  if (error && !detail && !reloading) return <UnreadPr prKey={prKey} error={error} />;
  if (!detail) return <div className="p-4"><Spinner /></div>;
  const setTab = (t: DetailTab) => update((s) => patchUi(s, prKey, { tab: t }));
  const setShown = (d: PrDetail) => patchPrData(prKey, { detail: d });
  // The head moved since the user opened the pull request: its new changes are shown as the
  // range from the opened head where the clone can diff it, else as the first new commit.
  const moved = reviewedHead !== null && reviewedHead !== detail.headSha;
  const showNew = (list: PrCommit[] | null) => {
    const from = reviewedHead;
    if (!from || from === detail.headSha) return;
    if (local) {
      // All the new changes, not only those of the file that happened to be open.
      update((s) => patchUi(s, prKey, { reviewedHead: detail.headSha, newFrom: from, range: "new", tab: "files", file: null }));
      return;
    }
    const first = list?.find((c) => pushedAfter(list, from).has(c.sha))?.sha;
    update((s) => patchUi(s, prKey, { reviewedHead: detail.headSha, newFrom: from, tab: "commits", ...(first ? { commit: first } : {}) }));
  };
  const marks = shownChecks(detail, checksEntry);
  const dot = CHECKS_DOT[marks.rollup ?? ""];
  const links = {
    onShowChecks: () => setTab("checks"),
    onShowNew: () => showNew(null),
    onOpenWeb: () => void webAddress(detail).then((url) => openLink(url, ON_WEB), toastError),
  };
  return (
    <OutboxSlot.Provider value={outboxSlot}>
    <div data-pr-detail={prKey} tabIndex={-1} className="flex h-full min-h-0 flex-col outline-none">
      {/* The top area slides away while the content is read downwards (see useSlideAway). */}
      <div ref={topRef} data-pr-top={topHidden ? "hidden" : "shown"}
        className="grid shrink-0 grid-cols-[minmax(0,1fr)] transition-[grid-template-rows] duration-150" style={{ gridTemplateRows: topHidden ? "0fr" : "1fr" }}>
      <div className="min-h-0 min-w-0 overflow-hidden">
      {/* What needs the user's attention first: pushes since opening, a failed refresh, the local branch. */}
      {moved && (
        <NewCommitsBanner prKey={prKey} from={reviewedHead!} head={detail.headSha} onShow={showNew}
          onDismiss={() => update((s) => patchUi(s, prKey, { reviewedHead: detail.headSha }))} />
      )}
      <RateBanner accountId={detail.accountId ?? null} />
      {error && <RefreshBanner error={error} host={parseKey(prKey)?.host ?? ""} refreshedAt={refreshedAt} />}
      {detail.state === "open" && <DetailBranchSync prKey={prKey} headRef={detail.headRef} headSha={detail.headSha} />}
      <div ref={setOutboxSlot} data-pr-outbox-slot className="max-h-48 overflow-y-auto empty:hidden" />
      {/* The review panel of the Files tab fills the slot; the other tabs still say what was not sent. */}
      {tab !== "files" && (
        <div data-pr-outbox-top className="max-h-48 overflow-y-auto empty:hidden">
          <UnsentBanner prKey={prKey} head={detail.headSha} writable={!readOnly}
            canPost={composerActions({ readOnly, detail, review: null }, { prLevel: true }).disabled == null} />
        </div>
      )}
      <div className="border-b border-border p-3">
        <div className="min-w-0">
          <div className="flex items-start gap-2">
            <span data-pr-state-chip className={`mt-0.5 shrink-0 rounded px-1.5 text-xs ${STATE_CHIP[chipOf(detail)]}`}>{chipOf(detail)}</span>
            {/* A title of hundreds of characters keeps three lines of the pane; the whole stands in its tooltip. */}
            <h2 data-pr-title title={detail.title} className="line-clamp-3 min-w-0 flex-1 text-base font-semibold [overflow-wrap:anywhere]">{detail.title} <span className="text-muted">#{detail.number}</span></h2>
          </div>
          {/* The marks and the details toggle lead the second line, so the title keeps the first. */}
          <div className="flex flex-wrap items-start gap-x-2 text-xs text-muted">
            {dot && (
              <button type="button" data-pr-checks-dot={marks.rollup} title={dot[0]} aria-label={dot[0]}
                onClick={() => setTab("checks")} className="mt-0.5 shrink-0 rounded-full p-0.5 hover:bg-hover">
                <span className={`block h-2 w-2 rounded-full ${dot[1]}`} />
              </button>
            )}
            {canEditText(detail as unknown as WorkflowDetail, readOnly) && (
              <button type="button" data-pr-edit-text title="Edit title and description" aria-label="Edit title and description"
                onClick={() => {
                  useEditDrafts.getState().open(detail as unknown as WorkflowDetail);
                  setTab("overview");
                }}
                className="shrink-0 rounded px-1 hover:bg-hover hover:text-fg">✎</button>
            )}
            {detail.mergeable === "conflicts" && <span data-pr-conflicts className="shrink-0 rounded bg-red-500/15 px-1.5 text-red-700 dark:text-red-300">Conflicts</span>}
            {detail.state === "open" && !readOnly && (
              <button type="button" data-pr-finish-review title={`${FINISH_REVIEW} (Ctrl+Shift+Enter)`}
                onClick={() => {
                  setTab("files");
                  focusReviewSummary(() => document.querySelector<HTMLElement>(`[data-pr-detail="${CSS.escape(prKey)}"]`));
                }}
                className="shrink-0 rounded px-1 hover:bg-hover hover:text-fg">{FINISH_REVIEW}</button>
            )}
            {tab !== "overview" && (
              <button type="button" data-pr-details-toggle aria-pressed={showDetails}
                title={showDetails ? "Hide details" : "Show details (branches, people, labels)"}
                aria-label={showDetails ? "Hide details" : "Show details (branches, people, labels)"}
                onClick={() => useSettings.getState().update({ pullsDetails: !showDetails })}
                className="shrink-0 rounded px-1 hover:bg-hover hover:text-fg">{showDetails ? "Hide details" : "Show details (branches, people, labels)"}</button>
            )}
            <span data-pr-merge-line className="min-w-0 [overflow-wrap:anywhere]">{detail.author?.login ?? "ghost"} wants to merge {detail.headRef} into {detail.baseRef}</span>
          </div>
        </div>
        {/* The pull request's own changes; what is done with it as a whole is in the app header. */}
        <div data-pr-more-row className="mt-2 flex flex-wrap items-center gap-1">
          <MoreActions pr={detail} onReload={reload} onDetail={setShown} />
        </div>
        {checkingOut && local && (
          <CheckoutSheet prKey={prKey} root={local.root} repo={local.repo} reviewedHead={reviewedHead} file={tab === "files" ? ui?.file ?? null : null} onClose={() => setCheckingOut(false)} />
        )}
      </div>
      {showDetails && tab !== "overview" && (
        <div data-pr-details-row className="border-b border-border px-3 py-2">
          <DetailsLine detail={detail} />
          <PeopleRows pr={detail} readOnly={readOnly} onDetail={setShown} onReload={reload} />
          <LabelsLine detail={detail} onDetail={setShown} />
        </div>
      )}
      {/* A narrow pane wraps the tabs rather than cutting the last ones off. */}
      <div role="tablist" aria-label="Pull request" className="flex flex-wrap gap-x-1 border-b border-border px-2">
        {(["overview", "files", "commits", "checks"] as const).map((t) => (
          <button key={t} type="button" role="tab" data-pr-detail-tab={t} aria-selected={tab === t} onClick={() => setTab(t)}
            className={`shrink-0 whitespace-nowrap px-2 py-1 ${tab === t ? "border-b-2 border-accent" : "text-muted"}`}>
            {t === "overview" ? "Overview" : t === "files" ? (fileCount === null ? "Files" : `Files ${fileCount}`) : t === "commits" ? (commitCount === null ? "Commits" : `Commits ${commitCount}`) : "Checks"}
            {t === "checks" && dot && (
              <span data-pr-checks-tab-dot={marks.rollup} aria-hidden className={`ml-1 inline-block h-2 w-2 rounded-full ${dot[1]}`} />
            )}
            {t === "checks" && !!marks.failing && (
              <span data-pr-checks-failing={marks.failing} title={`${marks.failing} failing`} className="ml-1 text-danger">{marks.failing}</span>
            )}
          </button>
        ))}
        {/* Without the changed-files list beside the pull request, the tab row tells how far the review is. */}
        {narrow && tab === "files" && progress !== null && <span data-pr-tab-progress className="self-center whitespace-nowrap px-2 text-xs text-muted">{progress}</span>}
        {reloading && <span data-pr-reloading className="self-center px-1"><Spinner /></span>}
      </div>
      </div>
      </div>
      <div ref={contentRef} className="min-h-0 flex-1 overflow-auto">
        {tab === "overview" ? (
          <div className="p-3">
            <DetailsLine detail={detail} />
            <WorkflowPanels detail={detail} reviewedHead={reviewedHead} local={local} links={links} onReload={reload}
              labels={<LabelsLine detail={detail} onDetail={setShown} />}
              reading={(
                <div className="mt-4 flex flex-col gap-4">
                  <Activity prKey={prKey} headSha={detail.headSha} state={`${detail.state}${detail.draft ? ":draft" : ""}`} />
                  <OverviewThreads detail={detail} onOpenFile={(file) => update((s) => patchUi(s, prKey, { file, tab: "files" }))}
                    onHandThread={(t) => handPull(detail, local?.root ?? null, t)} />
                </div>
              )}
              onDetail={setShown}>
              <Description text={detail.body} />
            </WorkflowPanels>
          </div>
        ) : tab === "checks" ? (
          <ChecksPanel prKey={prKey} headSha={detail.headSha} accountId={detail.accountId} />
        ) : tab === "commits" ? (
          <CommitsTab prKey={prKey} headSha={detail.headSha} local={local} newFrom={ui?.newFrom} selected={ui?.commit}
            onSelect={(sha) => update((s) => patchUi(s, prKey, { commit: sha }))} />
        ) : (
          <FilesDiff prKey={prKey} path={ui?.file ?? null} local={local} detail={detail} reviewedHead={reviewedHead} narrow={narrow}
            range={ui?.range ?? "all"} newFrom={ui?.newFrom}
            unresolvedOnly={ui?.unresolvedOnly === true}
            onUnresolvedOnly={(on) => update((s) => patchUi(s, prKey, { unresolvedOnly: on }))}
            focusThread={ui?.focusThread ?? null}
            onFocusThread={(id) => update((s) => (s.ui[prKey]?.focusThread === id ? s : patchUi(s, prKey, { focusThread: id })))}
            onRange={(range) => update((s) => patchUi(s, prKey, { range }))}
            onOneCommit={() => setTab("commits")}
            onOpenFile={(file) => update((s) => patchUi(s, prKey, { file, tab: "files" }))} />
        )}
      </div>
    </div>
    </OutboxSlot.Provider>
  );
}

/** A pull request that could not be read: the error banners, why, and the way to it on the code host. */
function UnreadPr({ prKey, error }: { prKey: string; error: ForgeError }) {
  return (
    <div className="flex flex-col">
      {/* Unread, the pull request names no account yet: the refusal's own reset says how long it holds. */}
      <RateBanner accountId={heldDetail(prKey)?.accountId ?? null} resetAt={error.code === "rate" ? error.resetAt : undefined} />
      {(error.code === "auth" || error.code === "network") && <RefreshBanner error={error} host={parseKey(prKey)?.host ?? ""} refreshedAt={null} />}
      <div role="alert" data-pr-unreadable={error.code} className="flex flex-col items-start gap-2 p-4">
        <p className="m-0">{error.code === "notfound" ? "This pull request is not accessible with the connected account." : error.message}</p>
        <Button onClick={() => void pullsClient.webUrl(prKey).then((url) => openLink(url, ON_WEB), toastError)}>Open on web</Button>
      </div>
    </div>
  );
}

function FilesDiff({ prKey, path, local, detail, reviewedHead, narrow, range, newFrom, unresolvedOnly, onUnresolvedOnly, focusThread, onFocusThread, onRange, onOneCommit, onOpenFile }: {
  prKey: string; path: string | null; local: { root: string; repo: string } | null; detail: PrDetail; reviewedHead: string | null; narrow: boolean;
  range: RangeChoice; newFrom?: string; unresolvedOnly: boolean; onUnresolvedOnly: (on: boolean) => void;
  focusThread: string | null; onFocusThread: (id: string) => void;
  onRange: (r: RangeChoice) => void; onOneCommit: () => void; onOpenFile: (path: string) => void;
}) {
  // The shown file as the changed-files list has it: its counts and its viewed box.
  const file = usePulls((s) => (path ? s.prs[prKey]?.files?.find((f) => f.path === path) : undefined));
  const [wrap, setWrap] = useState(false);
  // The diff read at the held head for this file (the whole pull request's without one): kept
  // per head and path, so reopening the file shows it at once and a new head reads it anew.
  const entry = usePulls((s) => s.prs[prKey]?.diffs[diffKey(detail.headSha, path ?? "")]);
  const diff = entry?.diff ?? null;
  const error = entry?.error ?? null;
  useEffect(() => void loadDiff(prKey, path ?? ""), [prKey, path, detail, local?.root, local?.repo]);
  // A range's diff in place of the whole pull request's; "none" while the range panel says why there is none.
  const [ranged, setRanged] = useState<RangeShown>(null);
  const shown = ranged && ranged !== "none" ? ranged : diff;
  // The shown file's section of the answer (else its first); a range spanning other files shows them all.
  const files = useMemo(() => {
    const all = parseUnifiedDiff(shown?.text ?? "");
    if (!path || all.length <= 1) return all;
    const mine = all.find((f) => f.newPath === path || f.oldPath === path);
    return mine ? [mine] : shown !== diff ? all : all.slice(0, 1);
  }, [shown, diff, path]);
  const flat = useMemo(() => flattenFiles(files), [files]);
  const oldPaths = useMemo(
    () => new Map(files.flatMap((f) => (f.newPath && f.oldPath && f.oldPath !== f.newPath ? [[f.newPath, f.oldPath] as const] : []))),
    [files],
  );
  const filePath = path ?? (files.length === 1 ? files[0]!.newPath ?? files[0]!.oldPath : null);
  // Hidden lines come from the file at the head the shown diff was read at.
  const { rows, hidden } = useHiddenLines(flat.lines, filePath, { key: prKey, head: shown?.headSha ?? detail.headSha, root: local?.root ?? null, repo: local?.repo ?? null });
  const hl = useDiffHighlight(rows, path);
  if (error) return <div role="alert" className="p-3">{error}</div>;
  if (!diff) return <div className="p-3"><Spinner /></div>;
  return (
    <div className="flex h-full min-h-0 flex-col">
      {narrow && <FileBar prKey={prKey} path={path} onOpen={onOpenFile} />}
      {/* A narrow pane wraps the bar rather than cutting its last controls off. */}
      {/* One line even in a narrow pane (the path gives way), so the diff keeps the room. */}
      <div data-pr-file-bar-row className="flex min-w-0 items-center gap-x-2 px-3 py-1 text-xs">
        <span data-diff-source={shown!.source} title={shown!.source === "local" ? "Diff from your local clone" : "Diff from the code host"}
          className="shrink-0 whitespace-nowrap rounded bg-black/10 px-1.5 py-0.5">
          {shown!.source === "local" ? "local diff" : "from API"}
        </span>
        {shown!.truncated && <span data-pr-diff-truncated title="Diff truncated at 2 MB." className="min-w-0 truncate">Diff truncated at 2 MB.</span>}
        <span data-pr-file-path className="min-w-0 truncate text-muted">{file?.oldPath ? `${file.oldPath} → ` : ""}{path ?? "All files"}</span>
        {file && (
          <span data-pr-file-counts className="shrink-0">
            <span className="text-green-600">+{file.additions}</span> <span className="text-red-600">−{file.deletions}</span>
          </span>
        )}
        <span className="flex-1" />
        <button type="button" data-pr-unresolved-only aria-pressed={unresolvedOnly} onClick={() => onUnresolvedOnly(!unresolvedOnly)}
          title={unresolvedOnly ? "Show all threads" : "Unresolved threads only"} aria-label={unresolvedOnly ? "Show all threads" : "Unresolved threads only"}
          className={`shrink-0 rounded px-1.5 py-0.5 hover:bg-hover ${unresolvedOnly ? "bg-selected" : ""}`}>◎</button>
        <button type="button" data-pr-wrap aria-pressed={wrap} onClick={() => setWrap((w) => !w)}
          title={wrap ? "Don't wrap lines" : "Wrap long lines"} aria-label={wrap ? "Don't wrap lines" : "Wrap long lines"}
          className={`shrink-0 rounded px-1.5 py-0.5 hover:bg-hover ${wrap ? "bg-selected" : ""}`}>⤸</button>
        {file && (
          <label className="flex shrink-0 items-center gap-1 whitespace-nowrap">
            <input type="checkbox" data-pr-file-viewed checked={file.viewed === "viewed"}
              title={file.viewed === "changedSinceViewed" ? "Changed since you viewed it" : "Viewed"}
              className={file.viewed === "changedSinceViewed" ? "outline outline-1 outline-amber-500" : undefined}
              onChange={(e) => void setViewed(prKey, file.path, e.target.checked)} />
            Viewed
          </label>
        )}
      </div>
      <RangeBar prKey={prKey} local={local} path={path} headSha={detail.headSha} range={range} newFrom={newFrom} onRange={onRange}
        onOneCommit={onOneCommit} onDiff={setRanged} onOpenFile={onOpenFile} openable={file?.status !== "deleted"} />
      {ranged !== "none" && <div className="min-h-0 flex-1">
        <ReviewArea prKey={prKey} lines={rows} path={filePath} oldPaths={oldPaths} headSha={diff.headSha}
          reviewedHead={reviewedHead} detail={detail} onOpenFile={onOpenFile} unresolvedOnly={unresolvedOnly}
          focusThread={focusThread} onFocusThread={onFocusThread}
          onHandThread={(t) => handPull(detail, local?.root ?? null, t)}>
          {(gutter, below) => !rows.some((l) => l.kind === "add" || l.kind === "del" || l.kind === "ctx")
            ? <div data-pr-no-text className="p-3 text-muted">
                {rows.find((l) => l.kind === "note" && l.text.startsWith(NOT_COMPARED_PREFIX))?.text ?? "No textual changes (binary or rename only)."}
              </div>
            : <DiffView lines={rows} wrap={wrap} tokensOf={hl.tokensOf} onRange={hl.onRange} gutter={gutter} below={below} hidden={hidden} />}
        </ReviewArea>
      </div>}
    </div>
  );
}

export type { PrSummary };
