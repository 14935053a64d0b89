// Light and dark for prototype pages: whether a page follows a colour scheme,
// and the script that makes it show the scheme chosen for it. One routine for
// every place a prototype is shown: a board's card and the files view's preview.

/** A preview's theme choice: follow the application, or a scheme of its own. */
export type PreviewTheme = "auto" | "light" | "dark";

/** Whether a page shows any sign of following a light or dark scheme. */
export function hasThemeSupport(html: string): boolean {
  return [
    /prefers-color-scheme/i,
    /<meta[^>]+name\s*=\s*["']?color-scheme/i,
    /(^|[{;\s])color-scheme\s*:/i,
    /\bdark:[a-z[]/,
    /darkMode\s*:/,
    /(^|[\s,}])((html|:root|body)?\.(dark|light|theme-dark|theme-light))\b[^{]*\{/m,
    /\[\s*data-(theme|color-scheme|mode|bs-theme)\b/i,
    /<html[^>]*\sdata-(theme|color-scheme|bs-theme)\s*=/i,
    // The class itself, not a longer name ending in it (theme-light).
    /<html[^>]*\sclass\s*=\s*["'](?:[^"']*\s)?(dark|light)(?=["'\s])/i,
  ].some((re) => re.test(html));
}

/**
 * The script put first into a themed page. It marks the document with the
 * scheme (data-theme, class, color-scheme), makes media conditions asking for
 * the chosen scheme always hold and those asking for the other never hold (in
 * style sheets, nested rules included, in media attributes and in matchMedia),
 * again on every change, and switches on a "kivo-theme" message from the top
 * window unless the page read the scheme from a script (then it must be rebuilt).
 */
export function themeScript(scheme: "light" | "dark"): string {
  return `<meta name="color-scheme" content="${scheme}"><script data-kivo-theme>(function(){var s=${JSON.stringify(scheme)},asked=false;
var re=/\\(\\s*prefers-color-scheme\\s*:\\s*(dark|light)\\s*\\)/gi;
function fix(t){return t.replace(re,function(_,m){return m.toLowerCase()===s?"(min-width: 0px)":"(max-width: 0px)";});}
function walk(rules){for(var i=0;i<rules.length;i++){var r=rules[i];if(r.media){if(r.__kivoMedia===undefined)r.__kivoMedia=r.media.mediaText;var n=fix(r.__kivoMedia);if(n!==r.media.mediaText)r.media.mediaText=n;}if(r.cssRules)walk(r.cssRules);}}
function mark(){var d=document.documentElement;if(!d)return;d.setAttribute("data-theme",s);d.classList.remove(s==="dark"?"light":"dark");d.classList.add(s);d.style.colorScheme=s;var m=document.querySelector('meta[name="color-scheme"]');if(m)m.setAttribute("content",s);}
function all(){mark();var sheets=document.styleSheets;for(var i=0;i<sheets.length;i++){try{walk(sheets[i].cssRules);}catch(e){}}
var els=document.querySelectorAll("link[media],source[media],style[media]");for(var j=0;j<els.length;j++){var el=els[j];var o=el.getAttribute("data-kivo-media");if(o===null){o=el.getAttribute("media")||"";el.setAttribute("data-kivo-media",o);}var f=fix(o);if(el.getAttribute("media")!==f)el.setAttribute("media",f);}}
var mm=window.matchMedia;window.matchMedia=function(q){if(re.test(String(q))){asked=true;}re.lastIndex=0;return mm.call(window,fix(String(q)));};
new MutationObserver(all).observe(document,{subtree:true,childList:true,attributes:true,attributeFilter:["media"]});
document.addEventListener("DOMContentLoaded",all);window.addEventListener("load",all);
document.addEventListener("load",function(e){if(e.target&&e.target.tagName==="LINK")all();},true);
window.addEventListener("message",function(e){if(e.source!==window.top)return;var d=e.data;if(!d||d.type!=="kivo-theme"||(d.theme!=="light"&&d.theme!=="dark"))return;
var live=!(asked&&d.theme!==s);if(d.theme!==s&&!asked){s=d.theme;all();}try{e.source.postMessage({type:"kivo-theme-applied",theme:d.theme,live:live},"*");}catch(x){}});
all();})();</script>`;
}

/**
 * The page as the frame gets it in the chosen scheme. A page that shows no sign of
 * following a scheme is answered unchanged: forcing a scheme, classes or attributes
 * onto a page that never asked for them would change how it looks for no reason.
 */
export function applyPreviewTheme(html: string, theme: "light" | "dark"): string {
  if (!hasThemeSupport(html)) return html;
  const script = themeScript(theme);
  const head = /<head(\s[^>]*)?>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + script + html.slice(head.index + head[0].length);
  const root = /<html(\s[^>]*)?>/i.exec(html);
  if (root) return html.slice(0, root.index + root[0].length) + "<head>" + script + "</head>" + html.slice(root.index + root[0].length);
  const doctype = /<!doctype[^>]*>/i.exec(html);
  if (doctype) return html.slice(0, doctype.index + doctype[0].length) + script + html.slice(doctype.index + doctype[0].length);
  return script + html;
}
