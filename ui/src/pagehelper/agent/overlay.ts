// The agent cursor overlay: one element per document, drawn in a closed shadow root so the
// page can neither read nor restyle it. The element picker borrows it for its glass and its
// highlight box. The DOM functions it is built with are kept at script start, before any page
// script could replace them.

const ATTACH_SHADOW = Element.prototype.attachShadow;
const SET_ROOT_HTML = (Object.getOwnPropertyDescriptor(ShadowRoot.prototype, "innerHTML") ??
  Object.getOwnPropertyDescriptor(Element.prototype, "innerHTML"))!.set!;
const ROOT_QUERY = DocumentFragment.prototype.querySelector;

export const HOST_TAG = "kivo-agent-cursor";

export type Overlay = {
  host: HTMLElement;
  root: ShadowRoot;
  cursor: SVGElement;
  box: HTMLElement;
  ring: HTMLElement;
  x: number;
  y: number;
};

const STYLE =
  ".c{position:fixed;left:0;top:0;width:22px;height:22px;transition:transform .32s cubic-bezier(.2,.7,.2,1);" +
  "will-change:transform;filter:drop-shadow(0 1px 2px rgba(0,0,0,.35))}" +
  ".b{position:fixed;border:2px solid #4f8cff;border-radius:6px;background:rgba(79,140,255,.12);" +
  "transition:all .25s;opacity:0}" +
  ".r{position:fixed;width:26px;height:26px;margin:-13px 0 0 -13px;border-radius:50%;border:2px solid #4f8cff;opacity:0}" +
  ".r.on{animation:kivo-ring .45s ease-out}" +
  "@keyframes kivo-ring{from{transform:scale(.3);opacity:1}to{transform:scale(1.6);opacity:0}}";

const MARKUP =
  `<style>${STYLE}</style><div class="b"></div><div class="r"></div>` +
  '<svg class="c" viewBox="0 0 24 24"><path d="M4 2l15 9-6.5 1.6L9.6 19z" fill="#4f8cff" stroke="#fff" ' +
  'stroke-width="1.5" stroke-linejoin="round"/></svg>';

let overlay: Overlay | null = null;

// The document's overlay when it has one still in the page.
export function current(): Overlay | null {
  return overlay && overlay.host.isConnected ? overlay : null;
}

// The overlay, built on first use or again when the page removed its element.
export function ui(): Overlay {
  const have = current();
  if (have) return have;
  const host = document.createElement(HOST_TAG);
  host.setAttribute("style", "all:initial;position:fixed;inset:0;pointer-events:none;z-index:2147483647");
  const root = ATTACH_SHADOW.call(host, { mode: "closed" });
  SET_ROOT_HTML.call(root, MARKUP);
  (document.documentElement ?? document.body).appendChild(host);
  const q = (sel: string) => ROOT_QUERY.call(root, sel) as Element;
  const o: Overlay = {
    host,
    root,
    box: q(".b") as HTMLElement,
    ring: q(".r") as HTMLElement,
    cursor: q(".c") as SVGElement,
    x: innerWidth / 2,
    y: innerHeight / 2,
  };
  o.cursor.style.transform = `translate(${o.x}px,${o.y}px)`;
  overlay = o;
  return o;
}

// Takes the overlay out of the page when it is still the document's overlay.
export function remove(o: Overlay): void {
  if (overlay !== o) return;
  o.host.remove();
  overlay = null;
}
