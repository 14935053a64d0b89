/** Address helpers of web apps, shared by the store, the view and the install dialog. */

export type AppSession = { kind: "own" } | { kind: "profile"; id: string };

export const OWN: AppSession = { kind: "own" };

export function profileOf(app: { session?: AppSession | null }): string | null {
  return app.session && app.session.kind === "profile" ? app.session.id : null;
}

/** Text typed as a site's address, as an absolute address; throws the reason it is none. */
export function toUrl(text: string): string {
  const t = text.trim();
  if (!t) throw new Error("enter the site's address");
  if (/^https?:\/\//i.test(t)) return new URL(t).toString();
  if (/\s/.test(t) || (!t.includes(".") && !t.startsWith("localhost"))) throw new Error(`“${t}” is not a web address`);
  const scheme = t.startsWith("localhost") || t.startsWith("127.") ? "http://" : "https://";
  return new URL(scheme + t).toString();
}

export function originScope(url: string): string {
  try {
    return new URL(url).origin + "/";
  } catch {
    return url;
  }
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/** A display name made from an address's host: the site's own label, capitalised. */
export function hostName(url: string): string {
  let host: string;
  try {
    host = new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return url;
  }
  const labels = host.split(".");
  if (labels.length < 2 || /^[\d.]+$/.test(host)) return host;
  const label = labels[labels.length - 2]!;
  return label.charAt(0).toUpperCase() + label.slice(1);
}

export const SITE_ERROR = "enter the site name (letters, digits and dashes)";

/** Fills a catalogue template's "{site}" or "{org}" with the typed site name. */
export function fillTemplate(template: string, site: string): string {
  if (!template.includes("{site}") && !template.includes("{org}")) return template;
  let v = site.trim().toLowerCase();
  v = v.replace(/^https?:\/\//, "");
  v = v.split(/[./]/)[0] ?? "";
  if (!/^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(v)) throw new Error(SITE_ERROR);
  return template.replace("{site}", v).replace("{org}", v);
}

function patternMatch(u: URL, pattern: string): boolean {
  const wild = pattern.includes("://*.");
  let p: URL;
  try {
    p = new URL(wild ? pattern.replace("://*.", "://") : pattern);
  } catch {
    return false;
  }
  if (u.protocol !== p.protocol || u.port !== p.port || !u.pathname.startsWith(p.pathname)) return false;
  if (u.hostname === p.hostname) return true;
  return wild && u.hostname.endsWith("." + p.hostname);
}

/** Whether an address lies inside an app: its scope or one of its extra patterns. */
export function inApp(url: string, scope: string, extras: readonly string[] = []): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  return [scope, ...extras].some((p) => patternMatch(u, p));
}

/** How a view names the window that shows its app: "Window N" for a known main window, else "another window". */
export function ownerName(window: string, windows: Record<string, { satellite?: boolean }>): string {
  if (!windows[window] || windows[window]!.satellite) return "another window";
  if (window === "main") return "Window 1";
  const others = Object.keys(windows)
    .filter((l) => l !== "main" && !windows[l]!.satellite)
    .sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
  return `Window ${others.indexOf(window) + 2}`;
}
