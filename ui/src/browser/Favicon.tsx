/**
 * A page's icon as tabs, the start page and lists show it.
 */
import { useState } from "react";
import type { SessionSpec } from "./api";
import { BrowserIcon } from "./icons";

/** Where a tab's icon is loaded from: nothing for clean tabs and pages that are not http(s);
 *  the picture the back end made of the engine's icon, or an https address; else an https
 *  page's "/favicon.ico". The interface loads nothing over plain http (its policy forbids
 *  it): a plain-http site shows its icon once the engine has it, and its letter until then. */
export function iconAddress(url: string, favicon: string | null | undefined, session: SessionSpec | null | undefined): string | null {
  if (session?.kind === "clean") return null;
  let page: URL;
  try {
    page = new URL(url);
  } catch {
    return null;
  }
  if (page.protocol !== "http:" && page.protocol !== "https:") return null;
  if (favicon && (favicon.startsWith("https:") || favicon.startsWith("data:image/") || sameOrigin(favicon, page.origin))) return favicon;
  return `${page.origin}/favicon.ico`;
}

function sameOrigin(address: string, origin: string): boolean {
  try {
    return new URL(address).origin === origin;
  } catch {
    return false;
  }
}

/** The letter that stands for a site without an icon: its host's first (without "www."), upper
 *  case, "?" when the host is empty; none for an address that does not parse. */
export function siteLetter(url: string): string | null {
  let host = "";
  try {
    host = new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return null;
  }
  return host ? host[0]!.toUpperCase() : "?";
}

/** A tab's mark: its site's icon, else the first letter of its host on a plate, or a globe for a new tab or an address without a name. */
export function TabIcon({ url, favicon, session }: { url: string; favicon?: string | null; session?: SessionSpec | null }) {
  const src = iconAddress(url, favicon, session);
  const [failed, setFailed] = useState<string | null>(null);
  const showIcon = src !== null && failed !== src;
  const letter = siteLetter(url);
  if (!url || url === "about:blank" || (!showIcon && letter === null))
    return (
      <span className="flex h-4 w-4 shrink-0 items-center justify-center text-faint">
        <BrowserIcon name="globe" size={13} />
      </span>
    );
  if (showIcon) return <img alt="" src={src} referrerPolicy="no-referrer" width={16} height={16} className="h-4 w-4 shrink-0" onError={() => setFailed(src)} />;
  return (
    <span aria-hidden className="flex h-4 w-4 shrink-0 items-center justify-center rounded bg-line text-[9px] font-semibold">
      {letter}
    </span>
  );
}


/** A tab's icon in the strip and the column: a spinner while it loads; a sleeping tab's icon
 *  greyed, with a small moon on it and no spinner. */
export function TabFavicon({ url, favicon, session, loading, asleep }: { url: string; favicon?: string | null; session?: SessionSpec | null; loading?: boolean; asleep?: boolean }) {
  if (asleep)
    return (
      <span data-tab-asleep="" className="relative inline-flex h-4 w-4 shrink-0">
        <span className="inline-flex opacity-50 grayscale">
          <TabIcon url={url} favicon={favicon} session={session} />
        </span>
        <span role="img" aria-label="Sleeping" title="Sleeping" className="absolute -bottom-1 -right-1 flex h-2.5 w-2.5 items-center justify-center rounded-full bg-app text-muted">
          <svg width={8} height={8} viewBox="0 0 24 24" fill="currentColor" aria-hidden>
            <path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8Z" />
          </svg>
        </span>
      </span>
    );
  if (loading) return <span aria-hidden className="inline-block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" />;
  return <TabIcon url={url} favicon={favicon} session={session} />;
}
