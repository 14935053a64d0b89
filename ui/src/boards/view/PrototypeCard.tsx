// A live HTML prototype on a board: the page runs inside the prototype shell's
// sandboxed frame (no origin of its own), in the card's light or dark scheme.

import { useEffect, useRef, useState } from "react";
import { backend } from "../../native";

const SHELL_URL = "kivoproto://localhost/shell/v1";

/** Whether a page shows any sign of following a light or dark scheme. */
export function hasThemeSupport(html: string): boolean {
  return /prefers-color-scheme|color-scheme|data-theme|\bdark\b/i.test(html);
}

/**
 * The script put first into a themed page: media conditions asking for the
 * chosen scheme always hold, those asking for the other never do, in style
 * sheets (nested rules included) and in media attributes, again on every change.
 */
export function themeScript(scheme: "light" | "dark"): string {
  return `<script>(function(){var s=${JSON.stringify(scheme)};
var re=/\\(\\s*prefers-color-scheme\\s*:\\s*(dark|light)\\s*\\)/gi;
function fix(t){return t.replace(re,function(_,m){return m.toLowerCase()===s?"(min-width: 0px)":"(max-width: 0px)";});}
function walk(rules){for(var i=0;i<rules.length;i++){var r=rules[i];if(r.media){if(r.__kivoMedia===undefined)r.__kivoMedia=r.media.mediaText;var n=fix(r.__kivoMedia);if(n!==r.media.mediaText)r.media.mediaText=n;}if(r.cssRules)walk(r.cssRules);}}
function all(){var sheets=document.styleSheets;for(var i=0;i<sheets.length;i++){try{walk(sheets[i].cssRules);}catch(e){}}
var els=document.querySelectorAll("link[media],source[media],style[media]");for(var j=0;j<els.length;j++){var el=els[j];var o=el.getAttribute("data-kivo-media");if(o===null){o=el.getAttribute("media")||"";el.setAttribute("data-kivo-media",o);}var f=fix(o);if(el.getAttribute("media")!==f)el.setAttribute("media",f);}}
document.documentElement.style.colorScheme=s;
new MutationObserver(all).observe(document,{subtree:true,childList:true,attributes:true,attributeFilter:["media"]});
document.addEventListener("DOMContentLoaded",all);window.addEventListener("load",all);
document.addEventListener("load",function(e){if(e.target&&e.target.tagName==="LINK")all();},true);all();})();</script>`;
}

/** The page as the frame gets it: the theme script first when the page can follow it. */
export function buildPage(html: string, scheme: "light" | "dark"): string {
  if (!hasThemeSupport(html)) return html;
  const script = themeScript(scheme);
  const head = /<head[^>]*>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + script + html.slice(head.index + head[0].length);
  return script + html;
}

export function PrototypeCard({ root, path, scheme }: { root: string; path: string; scheme: "light" | "dark" }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const rev = useRef(0);

  useEffect(() => {
    let alive = true;
    backend.readText(root, path).then(
      (text) => alive && setHtml(text),
      (failure) => alive && setError(failure instanceof Error ? failure.message : String(failure)),
    );
    return () => {
      alive = false;
    };
  }, [root, path]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      // Only the shell in this card's own frame is listened to.
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      const d = e.data as { type?: string; rev?: number } | null;
      if (d?.type === "kivo-shell-ready") setReady(true);
      else if (d?.type === "kivo-shell-loaded" && d.rev === rev.current) setLoaded(true);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useEffect(() => {
    if (!ready || html === null || !frame.current?.contentWindow) return;
    rev.current += 1;
    frame.current.contentWindow.postMessage({ type: "kivo-shell-doc", html: buildPage(html, scheme), rev: rev.current, scheme }, "*");
  }, [ready, html, scheme]);

  if (error !== null)
    return (
      <div data-testid="file-placeholder" className="flex h-full items-center justify-center p-3" style={{ color: "rgb(var(--danger))" }}>
        {error}
      </div>
    );
  return (
    <div data-testid="prototype-card" data-scheme={scheme} data-loaded={loaded ? "" : undefined} className="relative h-full w-full" style={{ background: scheme === "dark" ? "#0f1115" : "#ffffff" }}>
      <iframe ref={frame} title="Prototype" src={SHELL_URL} className="absolute inset-0 h-full w-full border-0" style={{ opacity: loaded ? 1 : 0 }} />
      {!loaded && <div data-testid="prototype-loading" aria-busy="true" aria-label="Loading prototype" className="absolute inset-0 animate-pulse" />}
    </div>
  );
}
