/**
 * The browser's link menu for links anywhere in the window: the shell's menu, with the
 * browser's own ways in — a clean tab that keeps nothing of the visit — and its profiles.
 */
import { classifyLink } from "../shell/links/links";
import { basicLinkMenu } from "../shell/links/basicMenu";
import type { LinkMenuRequest, LinkProfile } from "../shell/links/linkMenus";
import type { MenuItem } from "../shell/apps/registry";
import { errorText, toast } from "../shell/stores/ui";
import { openInCleanTab } from "./links";
import { linkProfiles, useBrowser } from "./store";

/** The profiles a link can open in besides the default one; the first ask loads them. */
export function linkProfilesNow(): LinkProfile[] {
  const s = useBrowser.getState();
  if (!s.ready) void s.init().catch(() => undefined);
  return linkProfiles();
}

export function linkMenu(request: LinkMenuRequest): MenuItem[] {
  const items = basicLinkMenu(request);
  const c = classifyLink(request.url);
  if (c.kind !== "web" && c.kind !== "local") return items;
  const at = items.findIndex((i) => i.label === "Open in kivo browser");
  const clean: MenuItem = {
    label: "Open in clean tab",
    hint: "nothing kept",
    run: () => void openInCleanTab(c.url, request.source).catch((failure) => toast(`Couldn't open the link: ${errorText(failure)}`, "error")),
  };
  const copy = items.findIndex((i) => i.label === "Copy link");
  items.splice(at >= 0 ? at + 1 : copy >= 0 ? copy : items.length, 0, clean);
  return items;
}
