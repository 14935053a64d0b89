/**
 * The active pull request's actions in the app header, on one line beside the tab strip: the
 * actions that fit are buttons, the rest are entries of a "⋯" menu at the row's end, so a narrow
 * view never cuts an action off and never grows the header (which would move the diff under the
 * pointer). The widths are read from an unseen copy of the buttons, so what fits is known before
 * the row is drawn; the row takes what the tab strip's tabs leave, the tabs coming first.
 */
import { useLayoutEffect, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { Button } from "../../lib/primitives";

export interface RowAction {
  id: string;
  label: string;
  /** Runs the action; `anchor` is the button it was chosen from (the "⋯" one for an entry of its menu), for an action that opens a menu of its own. */
  run: (anchor: HTMLElement) => void;
  /** A data attribute the button carries, for those that are looked up by one. */
  mark?: string;
  /** Drawn in place of the label, which stays the button's name and tooltip (and the menu entry's text). */
  icon?: ReactNode;
  /** A toggle: whether it is on. */
  pressed?: boolean;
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

function ActionButton({ a, ...rest }: { a: RowAction } & ComponentProps<typeof Button>) {
  const toggle = a.pressed === undefined ? {} : { "aria-pressed": a.pressed };
  return a.icon
    ? <Button size="sm" aria-label={a.label} title={a.label} {...toggle} {...rest}>{a.icon}</Button>
    : <Button size="sm" {...toggle} {...rest}>{a.label}</Button>;
}

/** `lead` goes before the actions and is never folded (the header's "Refresh"). */
export function ActionRow({ actions, lead }: { actions: RowAction[]; lead?: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const leadRef = useRef<HTMLSpanElement>(null);
  const copy = useRef<HTMLDivElement>(null);
  const moreCopy = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState(actions.length);
  const [natural, setNatural] = useState<number | null>(null);
  const [moreWidth, setMoreWidth] = useState(32);
  const menu = useContextMenu();
  const labels = actions.map((a) => `${a.label}${a.icon ? "\u0001" : ""}`).join("\n");
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const widths = [...(copy.current?.children ?? [])].map((c) => (c as HTMLElement).offsetWidth);
      const more = moreCopy.current?.offsetWidth ?? 32;
      const ahead = leadRef.current ? leadRef.current.offsetWidth + GAP_PX : 0;
      setNatural(ahead + widths.reduce((s, w) => s + w, 0) + GAP_PX * Math.max(0, widths.length - 1));
      setMoreWidth(ahead + more);
      setFit(fittingCount(widths, el.clientWidth - ahead, GAP_PX, more + GAP_PX));
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    // The buttons' own widths change once the interface's font has loaded.
    if (copy.current) watch.observe(copy.current);
    return () => watch.disconnect();
  }, [labels, lead !== undefined]);
  const shown = actions.slice(0, fit);
  const hidden = actions.slice(fit);
  return (
    // Its width is what the tab strip leaves, up to the buttons' whole width: never less than the
    // lead and the menu button, and never what it happens to show (which follows from it). What is
    // left over stays on the strip's side, the lead beside the actions.
    <div ref={row} data-pr-actions className="relative flex min-w-0 items-center justify-end gap-1 overflow-hidden"
      style={{ flex: "1 1 0", maxWidth: natural ?? undefined, minWidth: moreWidth, marginLeft: "auto" }}>
      <div ref={copy} aria-hidden className="invisible absolute left-0 top-0 flex w-max gap-1 whitespace-nowrap" style={{ pointerEvents: "none" }}>
        {actions.map((a) => <ActionButton key={a.id} a={a} tabIndex={-1} className="shrink-0" />)}
      </div>
      <span ref={moreCopy} aria-hidden className="invisible absolute" style={{ pointerEvents: "none" }}><Button size="sm" tabIndex={-1}>⋯</Button></span>
      {lead !== undefined && <span ref={leadRef} className="flex shrink-0 items-center">{lead}</span>}
      {shown.map((a) => (
        <ActionButton key={a.id} a={a} data-pr-action={a.id} {...(a.mark ? { [a.mark]: "" } : {})} className="shrink-0 whitespace-nowrap" onClick={(e) => a.run(e.currentTarget)} />
      ))}
      {hidden.length > 0 && (
        <Button size="sm" data-pr-actions-more aria-label="More" title="More" aria-haspopup="menu" className="shrink-0"
          onClick={(e) => {
            const button = e.currentTarget;
            const r = button.getBoundingClientRect();
            menu.openAt(r.left, r.bottom + 2, hidden.map((a) => ({ id: a.id, label: a.label, ...(a.pressed === undefined ? {} : { checked: a.pressed }), run: () => a.run(button) })), button);
          }}>⋯</Button>
      )}
      {menu.node}
    </div>
  );
}
