/**
 * The actions a window offers agents: the palette's commands, the redirects for
 * ids that are not actions, the hard limits, the browser's actions, and what each
 * area pushes while installed. An area that this build does not have yet still
 * lists its actions, each of them answering that it is not available, so an agent
 * learns what to expect instead of a bare "unknown action".
 */
import { COMMANDS, PALETTE_EXTRA_COMMANDS, GIT_COMMANDS, CANVAS_COMMANDS, TERMINAL_COMMANDS, isAvailable as commandAvailable, type Command } from "../shell/commands/registry";
import { ActionError } from "../shell/commands/actionErrors";
import { formatShortcut } from "../lib/shortcut";
import { useStage } from "../shell/stage";
import { setTargetShowers } from "./activity";
import { browserActions } from "./browserActions";
import { AREAS, areaOf } from "./help";
import { contributedActions, onContributedActions, type ActionContribution } from "./contributions";
import { viewsOnStage } from "./stageViews";
import { windowReady } from "./windowReady";
import { askingForCall } from ".";
import { ASK_EVERY_TIME, TOOL_IDS, flagged } from "./catalogPart";
import {
  ACTION_CODES as CODES,
  RANKS,
  catalogStarted,
  getAction,
  registerActions,
  registerRedirects,
  runAction,
  loadCatalog,
  setCatalogLoader,
  type ActionDescriptor,
  type Args,
} from "./registry";

/* ---------- palette commands ---------- */

const NOT_ACTIONS = new Set(["voice.dictate", "terminal.markAllRead", "agents.togglePause"]);
/** Commands that only open a dialog the user answers; their ids redirect instead. */
const DIALOG_ONLY = new Set(["file.open", "file.openNewWindow", "file.newBoard", "file.newInProject", "file.newSubBoard", "file.goto", "board.file", "board.link", "view.addWebApp", "view.hiddenViews"]);
const NO_VIEW = new Set(["file.save", "ai.copy", "board.note", "board.group", "board.undo", "board.redo", "board.selectAll", "board.duplicate", "board.groupSel", "board.delete"]);

function isPlainObject(value: unknown): value is Args {
  return !!value && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype;
}

export function commandAction(c: Command & { destructive?: boolean }): ActionDescriptor {
  // The shortcut as the palette shows it on this platform ("Backspace", "Ctrl+Shift+Z"), not the stored glyphs.
  const shortcut = c.shortcut ? ` (${formatShortcut(c.shortcut)})` : "";
  let description = c.description ?? `${c.title} — the same as the "${c.title}" command in kivo's command palette${shortcut}.`;
  if (c.keywords) description += ` Related: ${c.keywords}.`;
  const destructive = c.destructive ?? (c.id === "board.delete" || c.id === "file.close");
  return {
    id: c.id,
    title: c.title,
    group: `Command · ${c.group}`,
    description,
    readOnly: c.id === "help.shortcuts",
    destructive,
    reveals: !NO_VIEW.has(c.id),
    summary: () => `run the command “${c.title}”`,
    when: c.when ? () => commandAvailable(c) : undefined,
    needs: c.needs,
    run: async (_args, context) => {
      // A command that asks the user (Close project with programs running or the workspace shown
      // elsewhere) is given the call's signal, so its question goes when the call may wait no
      // longer and the agent hears that nobody answered, as for the action of its own.
      const result = await askingForCall(context, c.id, async (withdraw) => c.run("agent", withdraw));
      // A command that opened a window (a new one, a board or project moved out) answers once
      // that window takes agent calls.
      if (isPlainObject(result) && typeof result.window === "string" && result.window) await windowReady(result.window);
      const answer: Args = { ok: true, ...(isPlainObject(result) ? result : {}) };
      if (c.checked) answer.checked = !!c.checked();
      return answer;
    },
  };
}

function paletteActions(): ActionDescriptor[] {
  const seen = new Set<string>();
  const out: ActionDescriptor[] = [];
  // The terminal commands join the palette when the window's commands mount, which may come
  // after the catalogue first loads; listed here too, they are actions either way.
  for (const c of [...COMMANDS, ...TERMINAL_COMMANDS, ...GIT_COMMANDS, ...PALETTE_EXTRA_COMMANDS, ...CANVAS_COMMANDS]) {
    if (seen.has(c.id) || NOT_ACTIONS.has(c.id) || DIALOG_ONLY.has(c.id)) continue;
    seen.add(c.id);
    try {
      out.push(commandAction(c));
    } catch {
      // An id that is not an action id (a palette-only command) stays out of the catalogue.
    }
  }
  return out.filter((a) => /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9]+)+$/.test(a.id));
}

/* ---------- redirects and hard limits ---------- */

export const OUTSIDE_ACCESS = "Settings › Connect agents › “Allow agents outside kivo”";
const CONSENT =
  `changes kivo's agent access or consent, which only the user does: agents outside kivo terminals need ${OUTSIDE_ACCESS} (\`kivo settings open agents\` shows the user that page), sharing signed-in browser profiles is in Settings › Browser; tell the user what you need`;
const dialogOnly = (instead: string) => `opens a dialog only the user can answer; agents use ${instead}`;

export const REDIRECTS: Record<string, string> = {
  "file.open": dialogOnly("`project.open {path}`"),
  "file.openNewWindow": dialogOnly("`window.open {path}`"),
  "file.newBoard": dialogOnly("`board.create {path}`"),
  "file.newInProject": dialogOnly("`files.create {path}`"),
  "file.newSubBoard": dialogOnly("`board.createSubBoard {name}`"),
  "file.goto": dialogOnly("`board.open {board}`"),
  "board.file": dialogOnly("`board.edit` (op add_node, a file card)"),
  "board.link": dialogOnly("`board.edit` (op add_node, a link card)"),
  "view.addWebApp": dialogOnly("`webapps.install`"),
  "view.hiddenViews": dialogOnly('`stage.views` (where: "hidden") then `stage.move {view, to: "panel"}`'),
};

const PROMPTS = "would answer one of kivo's own prompts, which only the user does; tell the user what you need";
const SECRETS = "would read secrets (passwords, keys, tokens, cookies), which are never for agents; ask the user to provide what you need";
const MICROPHONE = "listens to the microphone, which only the user starts";

export const HARD_LIMIT_REDIRECTS: Record<string, string> = {
  "control.configure": CONSENT,
  "control.allow": CONSENT,
  "activity.allow": CONSENT,
  "browser.share": CONSENT,
  "control.resume": `${CONSENT} (activity.resume lifts a pause an agent made)`,
  "dialog.answer": PROMPTS,
  "app.answer": PROMPTS,
  "app.confirm": PROMPTS,
  "question.answer": PROMPTS,
  "voice.dictate": MICROPHONE,
  "voice.start": MICROPHONE,
  "keychain.read": SECRETS,
  "secrets.get": SECRETS,
  "browser.passwords": SECRETS,
  "browser.cookies": SECRETS,
  "agents.togglePause":
    "is the user's own Pause all agents switch; an agent pauses every agent with activity.pause and lifts its own pause with activity.resume",
  "webapps.storageState":
    "would export or load a web app’s sign-in session; a site’s cookies and storage never leave kivo (browser.storageState loads a state into a clean tab)",
};

/** Every action id the interface offers, by area; those not built answer that they are not available. */
export const PLANNED_IDS = `
bookmarks.add bookmarks.addFolder bookmarks.export bookmarks.import bookmarks.list bookmarks.move bookmarks.remove bookmarks.sources bookmarks.update
browser.accessibility browser.audit browser.back browser.batch browser.blocking browser.blockingSite browser.check browser.clearData browser.click browser.close
browser.closedTabs browser.console browser.cookies browser.dialog browser.downloadCancel browser.downloadKeep browser.downloadResume browser.downloadWait
browser.downloads browser.downloadsClear browser.drag browser.drop browser.duplicate browser.emulate browser.eval browser.fill browser.find browser.findInPage
browser.forward browser.frames browser.group browser.handoff browser.har browser.history browser.historyDelete browser.hover browser.inspect browser.keepAwake
browser.links browser.memory browser.move browser.mute browser.navigate browser.network browser.open browser.openLink browser.pdf browser.perf browser.pin
browser.press browser.profileAdd browser.profileRemove browser.profileUpdate browser.profiles browser.read browser.recentLinks browser.release browser.reload
browser.reopen browser.route browser.savePage browser.screenshot browser.scroll browser.select browser.selectOption browser.sitePermissions
browser.sitePermissionsReset browser.sleep browser.snapshot browser.source browser.state browser.stop browser.storage browser.storageState browser.tabs
browser.type browser.unroute browser.upload browser.viewport browser.wait browser.wake
webapps.accessibility webapps.addToWorkspace webapps.audit webapps.back webapps.batch webapps.catalog webapps.check webapps.clearData webapps.click
webapps.close webapps.console webapps.cookies webapps.dialog webapps.drag webapps.drop webapps.eval webapps.fill webapps.find webapps.findInPage
webapps.forward webapps.frames webapps.handoff webapps.har webapps.home webapps.hover webapps.inspect webapps.install webapps.links webapps.list
webapps.move webapps.navigate webapps.network webapps.open webapps.pdf webapps.perf webapps.press webapps.read webapps.readText webapps.release
webapps.reload webapps.removeFromWorkspace webapps.screenshot webapps.scroll webapps.selectOption webapps.state webapps.stop webapps.storage webapps.type
webapps.update webapps.upload webapps.wait
terminal.clear terminal.close terminal.create terminal.keys terminal.list terminal.move terminal.mute terminal.nextAttention terminal.read terminal.rename
terminal.resetModes terminal.restart terminal.run terminal.send terminal.show terminal.status terminal.stopKept terminal.trace terminal.wait
file.close file.new file.openInEditor file.reveal file.sample file.save files.close files.copy files.create files.list files.mkdir files.open
files.openInEditor files.read files.rename files.resolveConflict files.reveal files.search files.trash files.write project.activate project.close
project.forgetRecent project.list project.move project.open project.recent project.remove untitled.create untitled.discard untitled.list untitled.read
untitled.save untitled.write
git.branches git.commit git.diff git.init git.log git.op git.open git.prunePullRefs git.remotes git.repos git.stashes git.status git.tags
pulls.accountRemove pulls.accounts pulls.autoMerge pulls.checkout pulls.checkoutInfo pulls.checks pulls.comment pulls.commentDelete pulls.commentEdit
pulls.commits pulls.create pulls.createInfo pulls.diff pulls.edit pulls.files pulls.get pulls.inbox pulls.labelOptions pulls.labels pulls.list
pulls.markRead pulls.markViewed pulls.merge pulls.mergeInfo pulls.mute pulls.open pulls.openWeb pulls.people pulls.peopleSearch pulls.projectStatus
pulls.reply pulls.rerequestReview pulls.resolve pulls.review pulls.reviewDiscard pulls.setState pulls.threads pulls.timeline
canvas.fit canvas.focus canvas.group canvas.input canvas.mode canvas.moveView canvas.state canvas.tidy canvas.ungroup canvas.zoom canvas.zoomToView
stage.close stage.column stage.focus stage.hide stage.maximize stage.move stage.open stage.resize stage.scroll stage.setMode stage.views
view.activity view.back view.boards view.boardsToMain view.close view.equalize view.files view.fit view.forward view.git view.hide view.overview
view.panelToMain view.settings view.split view.splitDown view.stageFit view.stageScroll view.swapPanel view.terminal view.zoom view.zoom100 view.zoomIn
view.zoomOut window.close window.detachView window.focus window.moveBoard window.moveProject window.new window.open
workspace.create workspace.delete workspace.list workspace.move workspace.rename workspace.switch
board.arrange board.camera board.create board.createSubBoard board.delete board.duplicate board.edit board.group board.groupSel board.library board.list
board.note board.open board.read board.redo board.rename board.select board.selectAll board.state board.undo
pref.dock pref.projects pref.voice settings.get settings.open settings.set voice.modelCancel voice.modelDelete voice.modelDownload voice.models
ai.connectAgents ai.copy app.help app.notify app.openUrl app.perf app.screenshot app.shortcuts app.toasts app.updateDownload help.feedback help.shortcuts
state.snapshot
`
  .split(/\s+/)
  .filter(Boolean);

const READ_NAMES = /^(list|read|get|state|status|tabs|snapshot|console|network|history|profiles|downloads|accounts|inbox|diff|log|branches|remotes|repos|stashes|tags|files|commits|checks|threads|timeline|people|labels|labelOptions|mergeInfo|checkoutInfo|createInfo|projectStatus|recent|models|sources|catalog|frames|links|storage|cookies|accessibility|audit|perf|memory|source|find|findInPage|inspect|readText|closedTabs|recentLinks|sitePermissions|toasts|shortcuts|views|library|peopleSearch|har|screenshot|pdf|wait)$/;

/** A stand-in for an action this build does not have yet (its area may have others that work). */
export function plannedAction(id: string): ActionDescriptor {
  const area = AREAS.find((a) => a.id === areaOf(id));
  const name = id.split(".").slice(1).join(".");
  return {
    id,
    title: `${id.split(".")[0]} ${name}`,
    group: area?.title ?? "Other",
    description: `Part of ${area?.title ?? "kivo"}; this action is not available in this kivo yet.`,
    readOnly: READ_NAMES.test(name),
    params: { type: "object", properties: {}, additionalProperties: true },
    when: () => false,
    planned: true,
    needs: `a kivo that offers \`${id}\` (this one does not yet)`,
    run: () => {
      throw new ActionError(`\`${id}\` is not available in this kivo yet.`, CODES.NOT_AVAILABLE_NOW);
    },
  };
}

/** The browser's actions, one per record of the back end's catalogue, run by the back end. */
function browserEntries(): ActionDescriptor[] {
  const browserGroup = AREAS.find((a) => a.id === "browser")?.title ?? "Browser";
  return flagged(browserActions((name) => READ_NAMES.test(name), browserGroup));
}

let browserAhead: ActionDescriptor[] | null = null;
/**
 * The browser's actions ahead of the rest of the catalogue's own entries, for a first call of
 * one of them; the rest (stand-ins, commands, redirects) loads after its answer. Their rank
 * keeps the entries what the whole catalogue makes them.
 */
export function loadBrowserActions(): void {
  if (catalogStarted()) return;
  browserAhead ??= browserEntries();
  if (browserAhead.length > 0 && getAction(browserAhead[0].id) === browserAhead[0]) return;
  registerActions(browserAhead, RANKS.browser);
}

function registerCatalog(): void {
  // The Activity panel shows an entry's target through the actions of its area.
  setTargetShowers({
    run: (id, args) => runAction(id, args),
    visible: (app) => viewsOnStage().some((v) => v.app === app && (v.where === "stage" || v.where === "panel")),
    show: (app) => useStage.getState().openApp(app),
  });
  // Each part at its rank: a real registration replaces a stand-in whatever the order.
  registerActions(PLANNED_IDS.map(plannedAction).map((a) => ({ ...a, tool: TOOL_IDS.has(a.id), askEveryTime: ASK_EVERY_TIME.has(a.id) })), RANKS.standIn);
  registerActions(paletteActions(), RANKS.palette);
  registerRedirects({ "files.new": "has another name: use `files.create {path}` (a new file in a project) or `untitled.create` (an untitled buffer, no path yet)" });
  registerRedirects(REDIRECTS);
  registerRedirects(HARD_LIMIT_REDIRECTS, CODES.DENIED);
  registerActions(browserEntries(), RANKS.browser);
  // What the areas push: the window's own (snapshot, layout, windows, app), boards' views, files
  // and untitled buffers, terminals, source control, projects and workspaces, settings, pull
  // requests and the rest; one that loads later joins when it does.
  const merge = (c: ActionContribution, actions: ActionDescriptor[]) => registerActions(c.flagged ? flagged(actions) : actions);
  for (const { contribution, actions } of contributedActions()) merge(contribution, actions);
  onContributedActions(merge);
}

setCatalogLoader(registerCatalog);

export { ASK_EVERY_TIME, TOOL_IDS };

/** Loads the catalogue (once); the areas' actions already loaded join it. */
export function loadFullCatalog(): void {
  loadCatalog();
}
