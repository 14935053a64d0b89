/**
 * What every area imports to open a link, and to claim the links of its own pages. The opener
 * itself (the settings, the refusals, the choice of app or browser) loads on the first link
 * opened, so that the window's start does not wait for it.
 */
import { errorText, toast } from "../stores/ui";
import type { OpenLinkOptions } from "./links";
export type { OpenLinkOptions } from "./links";
export { registerLinkHandler, type LinkHandler, type LinkItem } from "./handlers";

let opener: Promise<typeof import("./links")> | null = null;

/**
 * Opens a link as the link settings say; the opener loads on the first call. As the opener
 * does with its own failures, one that cannot load says so and the answer still resolves.
 */
export function openLink(url: string, options?: OpenLinkOptions): Promise<void> {
  opener ??= import("./links");
  return opener.then(
    (m) => m.openLinkNow(url, options),
    (failure: unknown) => {
      // The next link tries the load again.
      opener = null;
      toast(`Couldn't open the link: ${errorText(failure)}`, "error");
    },
  );
}
