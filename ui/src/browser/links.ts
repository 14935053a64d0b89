/**
 * Where the window's links go once the browser is here: the link router of the back end
 * (a tab of the built-in browser or the system's browser), and the question asked before a
 * link to another application is handed to it — for the interface's own app links and for
 * those a page follows.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../native";
import type { AppLinkQuestion, BrowserOpener } from "../shell/links/links";
import { confirmChoice, errorText, toast } from "../shell/stores/ui";
import { browserApi } from "./api";

/** The question as the back end books it. */
export interface AppLinkAsk {
  id: string;
  tab: string | null;
  url: string;
  scheme: string;
  app: string | null;
  missing: boolean;
  origin: string | null;
  session: { kind?: string } | null;
  canRemember: boolean;
}

export const openInBrowser: BrowserOpener = async (url, place, session, source) => {
  await browserApi().linkOpen(url, place, session ? { kind: "profile", id: session } : null, source);
};

/** Opens the link in a tab of its own clean session, which keeps nothing once it closes. */
export async function openInCleanTab(url: string, source: string): Promise<void> {
  await browserApi().linkOpen(url, "builtin", { kind: "clean" }, source);
}

/** The host of the origin, its port left out ("[::1]" keeps its brackets); the origin itself without a host. */
function siteOf(origin: string | null): string | null {
  if (origin === null) return null;
  try {
    return new URL(origin).hostname || origin;
  } catch {
    return origin;
  }
}

/** The words of the question: its title, message, confirm label and whether "Always allow" is offered. */
export function appLinkWords(ask: AppLinkAsk): { title: string; message: string; confirmLabel: string; always: boolean } {
  const target = ask.app ? `“${ask.app}”` : `the app for ${ask.scheme}: links`;
  const site = siteOf(ask.origin);
  let message = site ? `${site} wants to open ${target}.` : `This link opens ${target}.`;
  const always = site !== null && ask.canRemember;
  if (always) {
    const place = ask.session?.kind === "app" ? "Settings › Web apps" : "Settings › Browser & links";
    message += ` “Always allow” remembers it for ${site} (${place} lists and resets it).`;
  }
  return { title: `Open ${target}?`, message, confirmLabel: ask.app ? `Open ${ask.app}` : "Open", always };
}

// One question at a time: each waits for the one before it to be answered.
let queue: Promise<void> = Promise.resolve();

export function showAppLinkQuestion(ask: AppLinkAsk): Promise<void> {
  if (ask.missing) {
    toast(`No app on this computer opens ${ask.scheme}: links`, "error");
    return Promise.resolve();
  }
  const turn = queue.then(async () => {
    const words = appLinkWords(ask);
    let always = false;
    const choice = await confirmChoice({
      title: words.title,
      message: words.message,
      confirmLabel: words.confirmLabel,
      ...(words.always ? { alternate: { label: "Always allow", run: () => (always = true) } } : {}),
    });
    const open = choice.answer === "confirm" || choice.answer === "alternate";
    try {
      await invokeCommand("browser_external_answer", { id: ask.id, open, always: open && always });
    } catch (failure) {
      if (open) toast(`Couldn't open the link: ${errorText(failure)}`, "error");
    }
  });
  queue = turn.catch(() => undefined);
  return turn;
}

export const askAppLink: AppLinkQuestion = async (url) => {
  if (!inDesktopShell) {
    toast("Links to other apps open in the desktop app", "info");
    return;
  }
  const ask = await invokeCommand<AppLinkAsk>("browser_external_request", { url });
  await showAppLinkQuestion(ask);
};

function mine(tab: string | null): boolean {
  if (!tab) return true;
  const known = browserTabWindow(tab);
  return known === null || known === currentWindowLabel();
}

let tabWindow: (tab: string) => string | null = () => null;
function browserTabWindow(tab: string): string | null {
  return tabWindow(tab);
}

/** Follows the back end's app-link questions and failures for this window; answers the function that stops. */
export async function followAppLinks(windowOfTab: (tab: string) => string | null): Promise<() => void> {
  tabWindow = windowOfTab;
  const api = browserApi();
  const offAsk = await api.on<AppLinkAsk>("browser:external", (ask) => {
    if (ask && typeof ask.id === "string" && mine(ask.tab)) void showAppLinkQuestion(ask);
  });
  const offFailed = await api.on<{ message?: string; tab?: string }>("browser:external-failed", (p) => {
    if (p && mine(p.tab ?? null)) toast(`Couldn't open the link: ${p.message ?? ""}`, "error");
  });
  return () => {
    offAsk();
    offFailed();
  };
}
