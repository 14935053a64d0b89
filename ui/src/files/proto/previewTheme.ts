/**
 * Forcing a prototype into the preview's light or dark theme. Only pages that show
 * they support themes get the small script: forcing classes or attributes onto a
 * page that never asked for them would change how it looks for no reason.
 */

export type PreviewTheme = "auto" | "light" | "dark";

/** Signs that a page follows a colour scheme. */
export function hasThemeSupport(html: string): boolean {
  return (
    /prefers-color-scheme/i.test(html) ||
    /color-scheme\s*:/i.test(html) ||
    /<meta[^>]+name\s*=\s*["']?color-scheme/i.test(html) ||
    /\.(dark|light)\b/.test(html) ||
    /\bdata-(theme|color-scheme|mode|bs-theme)\b/i.test(html)
  );
}

/** The page with the theme set on its root before its own scripts run. */
export function applyPreviewTheme(html: string, scheme: "light" | "dark", inject: (html: string, text: string) => string): string {
  if (!hasThemeSupport(html)) return html;
  const other = scheme === "dark" ? "light" : "dark";
  const script =
    `<script data-kivo-theme>(function(){var r=document.documentElement;r.style.colorScheme="${scheme}";` +
    `r.classList.remove("${other}","theme-${other}");r.classList.add("${scheme}");` +
    `["data-theme","data-color-scheme","data-mode","data-bs-theme"].forEach(function(a){if(r.hasAttribute(a)||a==="data-theme")r.setAttribute(a,"${scheme}")});})();</script>`;
  return inject(html, script);
}
