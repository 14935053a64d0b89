/**
 * The browser area: it takes the window's links (the link router and the app-link
 * question) and follows the back end's app-link questions. Its code loads on first use.
 */
import { inDesktopShell } from "../native";
import { provideAll, type AreaModule } from "../shell/slots";
import { registerBrowserApp } from "./index";
import { commandProfiles } from "./profileSource";

const links = () => import("./links");

async function startBackground(): Promise<void> {
  const m = await import("./background");
  await m.startBrowserBackground();
}

export const browserArea: AreaModule = {
  id: "browser",
  install() {
    registerBrowserApp();
    const offSlots = provideAll({
      ...(inDesktopShell ? { browserProfiles: commandProfiles } : {}),
      browserOpener: async (url, place, session, source) => {
        // A tab opened for the link is placed by the background: it runs first.
        if (place === "builtin") await startBackground();
        await (await links()).openInBrowser(url, place, session, source);
      },
      appLinkQuestion: async (url, source) => (await links()).askAppLink(url, source),
    });
    let stopped = false;
    let offFollow: (() => void) | null = null;
    if (inDesktopShell)
      void (async () => {
        const [m, store] = await Promise.all([links(), import("./store")]);
        const off = await m.followAppLinks((tab) => store.useBrowser.getState().tabs[tab]?.window ?? null);
        if (stopped) off();
        else offFollow = off;
      })().catch((failure) => console.warn("browser: app-link questions are not followed", failure));
    return () => {
      stopped = true;
      offFollow?.();
      offSlots();
    };
  },
};
