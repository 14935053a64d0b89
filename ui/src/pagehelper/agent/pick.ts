// The user's element picker: a transparent glass over the page takes every pointer event, so
// the page reacts to nothing while the user points; the element under the pointer is outlined
// and a click picks it. Escape, `pickCancel` or a new pick cancel it.

import { roleOf } from "./model";
import type { RefTable } from "./refs";
import { current, remove, ui, type Overlay } from "./overlay";

type Running = { end: (picked: Element | null) => void };

const SWALLOW = ["pointerdown", "pointerup", "mousedown", "mouseup", "contextmenu", "dblclick"];

// Two animation frames, so a screenshot taken right after the answer shows no outline. A page
// that paints no frames (a hidden view) is answered after a short wait instead.
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 250);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

export class Picker {
  private running: Running | null = null;
  constructor(private refs: RefTable) {}

  private under(o: Overlay, x: number, y: number): Element | null {
    for (const el of document.elementsFromPoint(x, y))
      if (el !== o.host && el !== document.documentElement && el !== document.body) return el;
    return null;
  }

  pick(): Promise<{ ref: string; element: string }> {
    this.running?.end(null);
    const had = current() !== null;
    const o = ui();
    const glass = document.createElement("div");
    glass.setAttribute(
      "style",
      "position:fixed;inset:0;pointer-events:auto;cursor:crosshair;background:transparent",
    );
    o.root.appendChild(glass);
    const hostDisplay = o.host.style.display;
    const cursorVisibility = o.cursor.style.visibility;
    o.host.style.display = "";
    o.cursor.style.visibility = "hidden";

    let run: Running = { end: () => {} };
    let outlined: Element | null = null;
    let frame = 0;
    const outline = (el: Element) => {
      const b = el.getBoundingClientRect();
      const s = o.box.style;
      s.transition = "none";
      s.left = b.left - 2 + "px";
      s.top = b.top - 2 + "px";
      s.width = b.width + "px";
      s.height = b.height + "px";
      s.opacity = "1";
    };
    const onMove = (e: MouseEvent) => {
      if (frame) return;
      const x = e.clientX;
      const y = e.clientY;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const el = this.under(o, x, y);
        if (el && el !== outlined) {
          outlined = el;
          outline(el);
        }
      });
    };
    const swallow = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onClick = (e: MouseEvent) => {
      swallow(e);
      const el = this.under(o, e.clientX, e.clientY) ?? outlined;
      if (el) run.end(el);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      run.end(null);
    };

    return new Promise((resolve, reject) => {
      run = {
        end: (picked) => {
          if (this.running !== run) return;
          this.running = null;
          if (frame) cancelAnimationFrame(frame);
          glass.removeEventListener("pointermove", onMove);
          glass.removeEventListener("click", onClick, true);
          for (const t of SWALLOW) glass.removeEventListener(t, swallow, true);
          window.removeEventListener("keydown", onKey, true);
          glass.remove();
          o.box.style.transition = "none";
          o.box.style.opacity = "0";
          o.cursor.style.visibility = cursorVisibility;
          o.host.style.display = hostDisplay;
          if (!had) remove(o);
          if (!picked) {
            reject(new Error("cancelled"));
            return;
          }
          this.refs.collectOrphans();
          const ref = this.refs.refFor(picked, roleOf(picked) ?? "generic");
          const element = this.refs.describe(picked);
          void afterPaint().then(() => resolve({ ref, element }));
        },
      };
      this.running = run;
      glass.addEventListener("pointermove", onMove);
      glass.addEventListener("click", onClick, true);
      for (const t of SWALLOW) glass.addEventListener(t, swallow, true);
      window.addEventListener("keydown", onKey, true);
    });
  }

  cancel(): { cancelled: boolean } {
    if (!this.running) return { cancelled: false };
    this.running.end(null);
    return { cancelled: true };
  }
}
