/** The catalogue's tool and ask-every-time marks, which apply to the areas' actions too. */
import type { ActionDescriptor } from "./registry";

export const TOOL_IDS = new Set(
  "board.read board.edit board.open files.search project.open app.screenshot app.notify state.snapshot stage.open terminal.list terminal.status terminal.create terminal.send terminal.keys terminal.read terminal.wait terminal.run terminal.close git.repos git.status pulls.inbox pulls.projectStatus browser.tabs browser.open browser.navigate browser.find browser.snapshot browser.click browser.type browser.press browser.wait browser.batch browser.screenshot browser.console browser.network webapps.list webapps.read".split(
    " ",
  ),
);

export const ASK_EVERY_TIME = new Set(
  "bookmarks.export git.op workspace.switch workspace.delete window.close files.resolveConflict pulls.reviewDiscard pulls.accountRemove browser.eval browser.clearData browser.profileRemove webapps.install webapps.update webapps.clearData webapps.removeFromWorkspace webapps.eval".split(" "),
);

/** The tool and ask-every-time flags of the catalogue's lists, whatever the area's descriptor says. */
export function flagged(list: ActionDescriptor[]): ActionDescriptor[] {
  return list.map((a) => ({ ...a, tool: TOOL_IDS.has(a.id), askEveryTime: ASK_EVERY_TIME.has(a.id) }));
}
