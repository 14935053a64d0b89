/**
 * The pull request's bar of actions on one row of fixed height: the actions that fit are
 * buttons, the rest are entries of a "⋯" menu at the row's end, so a narrow pane never cuts an
 * action off and never grows the bar (which would move the diff under the pointer). The widths
 * are read from an unseen copy of the buttons, so what fits is known before the row is drawn.
 */
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { Button } from "../../lib/primitives";

export interface RowAction {
  id: string;
  label: string;
  /** Runs the action; `anchor` is the button it was chosen from (the "⋯" one for an entry of its menu), for an action that opens a menu of its own. */
  run: (anchor: HTMLElement) => void;
  /** A data attribute the button carries, for those that are looked up by one. */
  mark?: string;
}

/** How many of the actions fit in `room` px, with `gap` between them and `more` px kept for the menu button when some do not. */
export function fittingCount(widths: readonly number[], room: number, gap: number, more: number): number {
  const total = widths.reduce((s, w) => s + w, 0) + gap * Math.max(0, widths.length - 1);
  if (total <= room) return widths.length;
  let used = more;
  let n = 0;
  for (const w of widths) {
    if (used + w + gap > room) break;
    used += w + gap;
    n++;
  }
  return n;
}

const GAP_PX = 4;

export function ActionRow({ actions, tail }: { actions: RowAction[]; tail?: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const copy = useRef<HTMLDivElement>(null);
  const moreCopy = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState(actions.length);
  const menu = useContextMenu();
  const labels = actions.map((a) => a.label).join("\n");
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const widths = [...(copy.current?.children ?? [])].map((c) => (c as HTMLElement).offsetWidth);
      setFit(fittingCount(widths, el.clientWidth, GAP_PX, (moreCopy.current?.offsetWidth ?? 32) + GAP_PX));
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    // The buttons' own widths change once the interface's font has loaded.
    if (copy.current) watch.observe(copy.current);
    return () => watch.disconnect();
  }, [labels]);
  const shown = actions.slice(0, fit);
  const hidden = actions.slice(fit);
  return (
    // The tail (the "More actions" menu and what it opens) sits beside the row and may open a
    // panel on a line of its own below it.
    <div data-pr-actions className="mt-2 flex flex-wrap items-center gap-1">
    <div ref={row} className="relative flex min-w-0 flex-1 items-center gap-1 overflow-hidden">
      <div ref={copy} aria-hidden className="invisible absolute left-0 top-0 flex gap-1 whitespace-nowrap" style={{ pointerEvents: "none" }}>
        {actions.map((a) => <Button key={a.id} size="sm" tabIndex={-1}>{a.label}</Button>)}
      </div>
      <span ref={moreCopy} aria-hidden className="invisible absolute" style={{ pointerEvents: "none" }}><Button size="sm" tabIndex={-1}>⋯</Button></span>
      {shown.map((a) => (
        <Button key={a.id} size="sm" data-pr-action={a.id} {...(a.mark ? { [a.mark]: "" } : {})} className="shrink-0 whitespace-nowrap" onClick={(e) => a.run(e.currentTarget)}>{a.label}</Button>
      ))}
      {hidden.length > 0 && (
        <Button size="sm" data-pr-actions-more aria-label="More" title="More" aria-haspopup="menu" className="shrink-0"
          onClick={(e) => {
            const button = e.currentTarget;
            const r = button.getBoundingClientRect();
            menu.openAt(r.left, r.bottom + 2, hidden.map((a) => ({ id: a.id, label: a.label, run: () => a.run(button) })), button);
          }}>⋯</Button>
      )}
      {menu.node}
    </div>
    <div className="contents">{tail}</div>
    </div>
  );
}
