/**
 * The body container of every view: one element per view, made the first time a frame or the
 * side panel shows the view and kept until the view is deleted. The app is rendered into it
 * through a portal, so that moving a view between the stage and the panel hands the same
 * element, and the same component with its state, to its new place. Scroll offsets inside the
 * container are lost while it is out of the page; they are saved as it leaves a place and
 * written back where it arrives.
 *
 * The portals are rendered for every view the stage knows and draw the app in the same commit
 * as the frame or panel that first shows it: an app mounted a render later would run its
 * first-shown effects after whatever opened the view has moved on (a closed dialog's focus
 * handed back, a press already under way), and take the keyboard from where it went since.
 */
import { useEffect, useLayoutEffect, useRef, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { DialogLayer } from "../notices/dialogLayer";
import { ViewContext } from "./AppColumns";
import { isCurrent, isOnStage, useStage } from "./store";
import { ViewBody } from "./viewParts";

interface Offset {
  top: number;
  left: number;
}

interface Body {
  el: HTMLDivElement;
  /** Elements inside that have scrolled since the container was made. */
  scrolled: Set<Element>;
  /** Offsets saved as the container left its last place. */
  saved: Map<Element, Offset>;
  host: Element | null;
}

const bodies = new Map<string, Body>();

/** Made on first need, while rendering: nothing else hears of it, so making it changes nothing. */
function bodyOf(id: string): Body {
  let b = bodies.get(id);
  if (b) return b;
  const el = document.createElement("div");
  el.setAttribute("data-app-body", id);
  el.className = "flex min-h-0 min-w-0 flex-1 flex-col";
  const body: Body = { el, scrolled: new Set(), saved: new Map(), host: null };
  // Scroll events do not bubble; the container hears them on their way down.
  el.addEventListener("scroll", (e) => {
    if (e.target instanceof Element) body.scrolled.add(e.target);
  }, { capture: true, passive: true });
  bodies.set(id, body);
  return body;
}

function save(b: Body): void {
  b.saved.clear();
  for (const el of b.scrolled) {
    if (!b.el.contains(el)) {
      b.scrolled.delete(el);
      continue;
    }
    if (el.scrollTop !== 0 || el.scrollLeft !== 0) b.saved.set(el, { top: el.scrollTop, left: el.scrollLeft });
  }
}

function restore(b: Body): void {
  if (b.saved.size === 0) return;
  const wanted = new Map(b.saved);
  b.saved.clear();
  const first = new Map<Element, Offset>();
  for (const [el, at] of wanted) {
    if (!b.el.contains(el)) continue;
    el.scrollTop = at.top;
    el.scrollLeft = at.left;
    first.set(el, { top: el.scrollTop, left: el.scrollLeft });
  }
  // Content that grows once it is laid out again (a list that measures itself) could not take
  // the whole offset yet: once more on the next frame, where nothing has moved it since.
  requestAnimationFrame(() => {
    for (const [el, got] of first) {
      const at = wanted.get(el)!;
      if ((got.top === at.top && got.left === at.left) || el.scrollTop !== got.top || el.scrollLeft !== got.left) continue;
      el.scrollTop = at.top;
      el.scrollLeft = at.left;
    }
  });
}

function attach(id: string, host: Element): void {
  const b = bodyOf(id);
  if (b.host === host && b.el.parentElement === host) return;
  if (b.host && b.el.parentElement === b.host) save(b);
  host.appendChild(b.el);
  b.host = host;
  restore(b);
}

function detach(id: string, host: Element): void {
  const b = bodies.get(id);
  // Another place may have taken the container already (the new place mounts first).
  if (!b || b.host !== host) return;
  save(b);
  b.el.remove();
  b.host = null;
}

/** The place in a frame or the panel where a view's body container sits while it is shown there. */
export function BodyHost({ id, className, style }: { id: string; className?: string; style?: CSSProperties }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const host = ref.current;
    if (!host) return;
    attach(id, host);
    return () => detach(id, host);
  }, [id]);
  return <div ref={ref} data-app-body-host={id} className={className ?? "flex min-h-0 flex-1 flex-col"} style={style} />;
}

// Modals opened in a stage view leave the view's transformed box for the page's body.
const LIFT = { lift: true };
const STAY = { lift: false };

function BodyPortal({ id, stageDrawn }: { id: string; stageDrawn: boolean }) {
  const view = useStage((s) => s.views[id]);
  // Only a view on the shown stage sits in a frame with a header strip to portal into; a panel
  // view, a hidden one and a parked workspace's view are elsewhere and draw their own header.
  const placement = useStage((s) => (isCurrent(s, id) && isOnStage(s, id) ? "stage" : "panel"));
  const visible = useStage((s) => {
    if (!isCurrent(s, id)) return false;
    if (s.panel === id && !isOnStage(s, id)) return true;
    return isOnStage(s, id) && (s.maximized === null || s.maximized === id) && !s.far[id];
  });
  // First drawn when the view is on the stage or in the panel of the shown workspace, and from
  // then on kept drawn, told it is not visible, so that the app keeps its state: while it is
  // hidden or its workspace is not shown, unseen in its detached container, and while it is far,
  // in its frame, which the browser does not render then.
  const shown = useStage((s) => s.panel === id || (stageDrawn && isOnStage(s, id)));
  if (!view || !(shown || bodies.has(id))) return null;
  const el = bodyOf(id).el;
  // The same elements in either place: a different tree would mount the app afresh.
  return createPortal(
    <ViewContext.Provider value={{ viewId: id, placement }}>
      <DialogLayer.Provider value={placement === "stage" ? LIFT : STAY}>
        <ViewBody view={view} visible={visible} />
      </DialogLayer.Provider>
    </ViewContext.Provider>,
    el,
    id,
  );
}

/**
 * Renders every view of the stage into its body container; containers of deleted views go.
 * `stageDrawn` is false while the window root shows its boot spinner in the stage's place: a
 * view on the stage is first drawn with the frame that shows it, in the same commit (see above),
 * not into a container that nothing shows yet.
 */
export function BodyPortals({ stageDrawn = true }: { stageDrawn?: boolean } = {}) {
  const views = useStage((s) => s.views);
  useEffect(() => {
    for (const [id, b] of [...bodies]) {
      if (views[id]) continue;
      b.el.remove();
      bodies.delete(id);
    }
  }, [views]);
  return (
    <>
      {Object.keys(views).map((id) => (
        <BodyPortal key={id} id={id} stageDrawn={stageDrawn} />
      ))}
    </>
  );
}
