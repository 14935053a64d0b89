/** The command palette and the quick pick: one searchable list over the window. */
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { LAYER } from "../../lib/layers";
import { formatShortcut } from "../../lib/shortcut";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { useStage } from "../stage";
import { noteUserIntent } from "../stage/focus";
import { useUi } from "../stores/ui";
import { useWorkspaces } from "../window/workspaces";
import { FilterJob, filterItems, QUICK_PICK_PLACEHOLDER, quickPickRows, sectionsOf, type PaletteItem, type QuickPickRequest, type Section } from "./fuzzy";
import { paletteItems, palettePlaceholder } from "./paletteItems";
import { ListSearch } from "./searchWorker";
import { peek } from "../slots";
import { imageShadow, type ImageShadow, type ShadowLook } from "../../lib/imageShadow";

/** Above dialogs (100), below context menus (200). */
const BOX_WIDTH = 560;
const ROW_PX = 32;

/** Up to this many rows are searched in one go; longer lists are searched in slices. */
const SYNC_LIMIT = 4000;
/**
 * A slice of the search holds the page no longer than this, so that a slice together with the
 * other work that lands in the same moment (the input's render, the answer's commit) stays
 * inside a frame.
 */
const SLICE_MS = 8;

/**
 * Runs `step` in a task of its own that takes its turn with the page's other tasks: a chain of
 * zero timeouts, once due, runs back to back and keeps the rest of the page waiting meanwhile.
 * Answers a cancel function.
 */
function afterWaitingTasks(step: () => void): () => void {
  const channel = new MessageChannel();
  let live = true;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (live) step();
  };
  channel.port2.postMessage(null);
  return () => {
    live = false;
    channel.port1.close();
  };
}

/**
 * The worker of a long list, made when the list is first searched and stopped with the list;
 * `failed` when none can run here, and the list is searched on the page's thread instead.
 */
function useListSearch(items: PaletteItem[], long: boolean): { search: ListSearch | null; failed: boolean } {
  const canWork = typeof Worker !== "undefined";
  const [failed, setFailed] = useState<PaletteItem[] | null>(null);
  const [search, setSearch] = useState<{ items: PaletteItem[]; search: ListSearch } | null>(null);
  useEffect(() => {
    if (!long || !canWork || failed === items) return;
    let made: ListSearch;
    try {
      made = new ListSearch(items, () => setFailed(items));
    } catch {
      setFailed(items);
      return;
    }
    setSearch({ items, search: made });
    return () => made.stop();
  }, [items, long, canWork, failed]);
  if (!canWork || failed === items) return { search: null, failed: true };
  return { search: search && search.items === items ? search.search : null, failed: false };
}

/**
 * The filtered list; a long list is searched by a worker (or, where none can run, in slices
 * between frames), the last finished answer shown meanwhile, and `busy` says that the answer
 * shown is not yet the one for this query.
 */
function useFilteredList(items: PaletteItem[], query: string): { list: PaletteItem[]; busy: boolean } {
  const small = items.length <= SYNC_LIMIT;
  const direct = useMemo(() => (small ? filterItems(items, query) : null), [small, items, query]);
  const [answered, setAnswered] = useState<{ items: PaletteItem[] | null; query: string; list: PaletteItem[] }>({ items: null, query: "", list: [] });
  const { search, failed } = useListSearch(items, !small);
  useEffect(() => {
    search?.search(query, (list) => setAnswered({ items, query, list }));
  }, [search, items, query]);
  const slicing = !small && failed;
  useEffect(() => {
    if (!slicing) return;
    const job = new FilterJob(items, query);
    let cancel: () => void = () => {};
    // The first slice too runs after the keystroke's own render has been drawn.
    const run = () => {
      const done = job.step(performance.now() + SLICE_MS);
      if (done) setAnswered({ items, query, list: done });
      else cancel = afterWaitingTasks(run);
    };
    cancel = afterWaitingTasks(run);
    return () => cancel();
  }, [slicing, items, query]);
  if (direct) return { list: direct, busy: false };
  return { list: answered.list, busy: answered.items !== items || answered.query !== query };
}

/** The box's shadow, as its `shadow-2xl` class draws it. */
const BOX_SHADOW: ShadowLook = { y: 25, blur: 50, spread: -12, alpha: 0.25 };

/**
 * Shows the image shadow in place of the box's own while the box is large enough for it.
 * A resize is seen after layout and before the paint of the same frame, so the box is never
 * drawn with both or neither.
 */
function useImageShadowFit(box: React.RefObject<HTMLDivElement | null>, image: React.RefObject<HTMLDivElement | null>, shadow: ImageShadow | null) {
  useLayoutEffect(() => {
    const el = box.current;
    const sh = image.current;
    if (!el || !sh || !shadow || typeof ResizeObserver === "undefined") return;
    const fit = () => {
      const fits = el.offsetWidth >= shadow.minWidth && el.offsetHeight >= shadow.minHeight;
      if (sh.hidden === !fits) return;
      sh.hidden = !fits;
      el.style.boxShadow = fits ? "none" : "";
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, [box, image, shadow]);
}

/**
 * An answer that makes the box taller is drawn first within the list's height as it was, and the
 * box grows in the next frame. The engine paints again the whole area of a box that grows (and of
 * its shadow), in the same frame as the answer's commit and the layout of its rows otherwise: in two
 * frames each holds the page for a part of that work. The rows come as soon as before; the box
 * reaches its end one frame later.
 *
 * The list is held by its own largest height rather than the box by its height: a box whose size
 * is set from script is painted again whole, while the list held at its size paints its rows alone.
 */
function useGrowAfterFrame(box: React.RefObject<HTMLDivElement | null>, listEl: React.RefObject<HTMLDivElement | null>, contentPx: number) {
  const drawn = useRef({ box: 0, list: 0, held: false });
  useLayoutEffect(() => {
    const el = box.current;
    const lst = listEl.current;
    if (!el || !lst || typeof ResizeObserver === "undefined") return;
    // Read after the frame's layout: asking here costs no layout of its own.
    const ro = new ResizeObserver(() => {
      if (drawn.current.held) return;
      drawn.current.box = el.offsetHeight;
      // Exact: a height rounded to whole pixels would move the box by a fraction and paint it all.
      drawn.current.list = lst.getBoundingClientRect().height;
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [box, listEl]);
  useLayoutEffect(() => {
    const lst = listEl.current;
    const d = drawn.current;
    // Nothing to hold before the first frame, nor once the box is as tall as it may be.
    if (!lst || d.held || d.box === 0 || typeof requestAnimationFrame === "undefined") return;
    if (contentPx <= d.list + 1 || d.box >= boxPx() - 1) return;
    d.held = true;
    lst.style.maxHeight = `${d.list}px`;
    // An answer that will fit gets no scroll bar for the frame it is held in, only to lose it in
    // the next; a longer one keeps the bar it will have.
    const fits = contentPx <= boxPx() - (d.box - d.list);
    if (fits) lst.style.overflowY = "hidden";
    // The first callback runs before this frame's paint, the second in the frame after it.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        d.held = false;
        lst.style.maxHeight = "";
        if (fits) lst.style.overflowY = "";
      }),
    );
  }, [listEl, contentPx]);
}

interface Answer {
  list: PaletteItem[];
  placement: Placement;
}

interface Faces {
  answers: [Answer | null, Answer | null];
  front: 0 | 1;
}

/**
 * Two faces of rows, one in sight and one beside the list, outside its clip. A new answer is
 * committed into the face out of sight and laid out there at once, where the engine paints none
 * of it; in a task after that the faces change places, and the frame after it paints rows that
 * are laid out already. The commit and layout of an answer's texts and the paint of the list's
 * area each hold the page on their own, with the page's other tasks (a keystroke) between them,
 * instead of both in one hold longer than a frame. Each face keeps its rows between answers, so
 * an answer changes the texts of rows already there, as the answer before the last left them.
 * Only the face in sight has options and groups; each face's rows have ids of their own.
 */
function useFaces(list: PaletteItem[], placement: Placement, listEl: React.RefObject<HTMLDivElement | null>): { shown: Answer; faces: Faces; pending: boolean } {
  const [state, setState] = useState<Faces>(() => ({ answers: [{ list, placement }, null], front: 0 }));
  let faces = state;
  const back = (1 - faces.front) as 0 | 1;
  if (faces.answers[faces.front]!.placement !== placement && faces.answers[back]?.placement !== placement) {
    const answers: Faces["answers"] = [...faces.answers];
    answers[back] = { list, placement };
    faces = { answers, front: faces.front };
    setState(faces);
  }
  const shown = faces.answers[faces.front]!;
  const pending = shown.placement !== placement;
  const waiting = useRef<Placement | null>(null);
  // One channel for the list's life: a task queued by a message takes its turn after the page's
  // waiting ones (a timer's would not), and a channel made for each answer costs the engine more.
  const channel = useRef<{ ch: MessageChannel; queued: boolean } | null>(null);
  useLayoutEffect(() => {
    waiting.current = pending ? placement : null;
    if (!pending) return;
    // The new rows are laid out here, in the commit's own task, while nothing of them is painted.
    void listEl.current?.offsetHeight;
    let c = channel.current;
    if (!c) {
      const made = { ch: new MessageChannel(), queued: false };
      made.ch.port1.onmessage = () => {
        made.queued = false;
        const next = waiting.current;
        if (!next) return;
        // A newer answer laid out meanwhile is the one that comes into sight.
        flushSync(() =>
          setState((f) => {
            const b = (1 - f.front) as 0 | 1;
            return f.answers[b]?.placement === next ? { answers: f.answers, front: b } : f;
          }),
        );
      };
      channel.current = c = made;
    }
    if (c.queued) return;
    c.queued = true;
    c.ch.port2.postMessage(null);
  }, [pending, placement, listEl]);
  useEffect(
    () => () => {
      channel.current?.ch.port1.close();
      channel.current = null;
    },
    [],
  );
  return { shown, faces, pending };
}

export interface PickListProps {
  items: PaletteItem[];
  placeholder: string;
  title?: string;
  onClose: () => void;
  testId: string;
}

function SearchIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.75" aria-hidden className="shrink-0 text-muted">
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.5-3.5" />
    </svg>
  );
}


interface PickRowProps {
  it: PaletteItem;
  index: number;
  size: number;
  active: boolean;
  /** Kept hidden while the answer has no rows: not an option of the list then. */
  parked: boolean;
  /** Which face the row is on, and whether that face is in sight: the other's rows are no options. */
  face: number;
  front: boolean;
  testId: string;
  onHover: (index: number) => void;
  onPick: (item: PaletteItem) => void;
}

/** A row's id: each face's rows have their own, the input names the one in sight. */
const optionId = (testId: string, face: number, index: number) => `${testId}-option-${face}-${index}`;

/** One row; drawn again only when what it shows changes. */
const PickRow = memo(function PickRow({ it, index, face, front, size, active, parked, testId, onHover, onPick }: PickRowProps) {
  const option = parked
    ? null
    : { id: optionId(testId, face, index), role: front ? "option" : undefined, "aria-selected": active, "aria-setsize": size, "aria-posinset": index + 1, "data-index": index, "data-item": it.id };
  return (
    <div
      {...option}
      className={`mx-1 flex cursor-default items-center gap-2 rounded-md px-2 text-[13px] ${active ? "bg-active" : ""}`}
      style={{ height: ROW_PX }}
      onMouseMove={() => {
        if (!active) onHover(index);
      }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => onPick(it)}
    >
      <span className="shrink-0 truncate">{it.label}</span>
      {it.detail ? <span className="min-w-0 flex-1 truncate text-[12px] text-muted">{it.detail}</span> : <span className="flex-1" />}
      {it.hint ? <span className="shrink-0 text-[11px] text-muted">{formatShortcut(it.hint)}</span> : null}
      {active ? (
        <span aria-hidden className="shrink-0 text-[11px] text-muted">
          Enter
        </span>
      ) : null}
    </div>
  );
});

/** A section's header: its padding and one line of its 10 px text. */
const HEAD_PX = 27;
/** The list's padding above and below its rows (`py-1`). */
const LIST_PAD_PX = 4;
/**
 * Rows drawn beyond each edge of the box. Few: a scroll draws the rows it brings into sight
 * before the frame that shows them is painted.
 */
const OVERSCAN_ROWS = 2;

/** A section and where it lies, in pixels from the top of the first row's section. */
interface PlacedSection {
  sec: Section<PaletteItem>;
  top: number;
  head: number;
  height: number;
}

interface Placement {
  placed: PlacedSection[];
  /** All the sections' height: the list scrolls over every row, drawn or not. */
  height: number;
}

function placeSections(sections: Section<PaletteItem>[]): Placement {
  let y = 0;
  const placed = sections.map((sec) => {
    const head = sec.group ? HEAD_PX : 0;
    const p = { sec, top: y, head, height: head + sec.items.length * ROW_PX };
    y += p.height;
    return p;
  });
  return { placed, height: y };
}

/** The top of the row at `index` of the whole list, from the top of the sections. */
function rowTop({ placed }: Placement, index: number): number {
  for (const p of placed) {
    const first = p.sec.items[0]!.index;
    if (index < first + p.sec.items.length) return p.top + p.head + (index - first) * ROW_PX;
  }
  return 0;
}

/**
 * The input row's height: the field (28 px), its padding (8 px above and below) and the line
 * under it. The list shows what the box has left below it.
 */
const INPUT_ROW_PX = 45;

/** The list is never higher than the box, which is at most 60 % of the window's height. */
function boxPx(): number {
  const height = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 800;
  return Math.ceil(height * 0.6);
}

/** The box's largest height, followed as the window is resized. */
function useBoxPx(): number {
  const [px, setPx] = useState(boxPx);
  useEffect(() => {
    const resized = () => setPx(boxPx());
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return px;
}

interface PickRowsProps {
  placement: Placement;
  /** The face's number, and whether it is the one in sight; the other lies beside the list, outside its clip, and is no part of it. */
  face: number;
  front: boolean;
  /** The stretch of the sections to draw, in pixels from their top. */
  from: number;
  to: number;
  size: number;
  selected: number;
  testId: string;
  onHover: (index: number) => void;
  onPick: (item: PaletteItem) => void;
}

/**
 * The rows of a pick list in the stretch the box shows, inside a block as high as all of them:
 * a long answer costs its keystroke's frame only the rows the user can see, and the scroll bar
 * and the wheel reach every row. Drawn again only when the list, the stretch or the selection
 * changes, not on each keystroke. Sections and rows are keyed by their place, not by the item
 * they show: a new answer of a typed query changes the texts of the rows already there instead
 * of taking them out and putting new ones in. A section in the stretch keeps its header, which
 * labels it, even when the header itself is above the box.
 *
 * An answer without rows keeps the rows of the last one that had some, no longer options or
 * groups of the list, and the block that holds both faces is made as high as nothing, which clips
 * them away: the answer after it (the query typed on past a word that matched nothing) changes
 * their texts too, instead of building every row's elements, styles and boxes anew. The block
 * always clips (nothing of a row in sight lies outside it otherwise, and the face out of sight
 * lies wholly outside it), and the rows are not hidden by a style they inherit: taking them out
 * or back changes the style of the block alone.
 */
const PickRows = memo(function PickRows({ placement, face, front, from, to, size, selected, testId, onHover, onPick }: PickRowsProps) {
  const kept = useRef<Placement | null>(null);
  const parked = placement.placed.length === 0 && kept.current !== null;
  const shown = parked ? kept.current! : placement;
  useLayoutEffect(() => {
    if (placement.placed.length > 0) kept.current = placement;
  }, [placement]);
  return (
    <div aria-hidden={parked || !front || undefined} style={{ position: "absolute", top: 0, left: front ? 0 : "100%", width: "100%", height: shown.height }}>
      {shown.placed.map(({ sec, top, head, height }, si) => {
        const rowsAt = top + head;
        // The selected row is drawn wherever it is: the input names it as the active option
        // even after the wheel has taken it out of sight.
        const own = selected - (sec.items[0]?.index ?? 0);
        const mine = own >= 0 && own < sec.items.length;
        const inStretch = top + height > from && top < to;
        if (!inStretch && !mine) return null;
        const headId = `${testId}-group-${face}-${si}`;
        const first = inStretch ? Math.max(0, Math.floor((from - rowsAt) / ROW_PX)) : 0;
        const last = inStretch ? Math.min(sec.items.length, Math.ceil((to - rowsAt) / ROW_PX)) : 0;
        const apart = mine && (own < first || own >= last) ? sec.items[own]! : null;
        const row = ({ it, index }: { it: PaletteItem; index: number }, key: number) => (
          <PickRow key={key} it={it} index={index} face={face} front={front} size={size} active={index === selected} parked={parked} testId={testId} onHover={onHover} onPick={onPick} />
        );
        const group = sec.group && !parked;
        const groupRole = group && front;
        return (
          <div
            key={si}
            role={groupRole ? "group" : undefined}
            aria-labelledby={group ? headId : undefined}
            data-group={group ? sec.group : undefined}
            style={{ position: "absolute", top, left: 0, right: 0, height }}
          >
            {sec.group ? (
              <div id={group ? headId : undefined} className="px-3 pt-2 pb-1 text-[10px] font-semibold tracking-wider text-muted uppercase" style={{ height: HEAD_PX }}>
                {sec.group}
              </div>
            ) : null}
            <div style={first > 0 ? { paddingTop: first * ROW_PX } : undefined}>{sec.items.slice(first, Math.max(first, last)).map((r, j) => row(r, first + j))}</div>
            {apart ? (
              <div style={{ position: "absolute", top: head + own * ROW_PX, left: 0, right: 0 }}>{row(apart, own)}</div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
});

/** The list component both overlays share: the input keeps focus, arrows move, Enter runs. */
export function PickList({ items, placeholder, title, onClose, testId }: PickListProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const cameFrom = useRef<Element | null>(null);
  const { list, busy } = useFilteredList(items, query);
  const placement = useMemo(() => placeSections(sectionsOf(list)), [list]);
  // The list's scroll offset in whole rows: the stretch drawn moves a row at a time.
  const [scrollRow, setScrollRow] = useState(0);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const shadow = imageShadow(BOX_SHADOW);
  const shadowRef = useRef<HTMLDivElement>(null);
  useImageShadowFit(box, shadowRef, shadow);
  const { shown, faces, pending } = useFaces(list, placement, listRef);
  const shownEmpty = shown.list.length === 0;
  useGrowAfterFrame(box, listRef, shownEmpty ? 0 : shown.placement.height + 2 * LIST_PAD_PX);

  useLayoutEffect(() => {
    cameFrom.current = document.activeElement;
    input.current?.focus({ preventScroll: true });
    return () => {
      // Focus goes back to where the user was, unless something else took it meanwhile.
      const prev = cameFrom.current;
      queueMicrotask(() => {
        const now = document.activeElement;
        if ((!now || now === document.body) && prev instanceof HTMLElement && prev.isConnected) prev.focus({ preventScroll: true });
      });
    };
  }, []);

  useEffect(() => setSelected(0), [query]);

  // Whether the list may be scrolled away from its top (set by its scroll events).
  const scrolled = useRef(false);
  useLayoutEffect(() => {
    // The first row of a list at its top is in sight already: asking for the box's height
    // would lay out the new rows here, inside the commit, instead of in the frame that paints them.
    if (selected === 0 && !scrolled.current) return;
    const el = listRef.current;
    if (!el || selected >= list.length) return;
    // The selected row comes into sight with the least movement, whether drawn yet or not.
    const top = LIST_PAD_PX + rowTop(placement, selected);
    const view = el.clientHeight > 0 ? el.clientHeight : boxPx();
    const was = el.scrollTop;
    let to = was;
    if (top < was) to = top;
    else if (top + ROW_PX > was + view) to = top + ROW_PX - view;
    if (to === was) return;
    el.scrollTop = to;
    scrolled.current = el.scrollTop > 0;
    // Drawn in this same frame, not after the scroll event.
    setScrollRow(Math.floor(el.scrollTop / ROW_PX));
  }, [selected, placement, list.length]);

  // The stretch to draw: what the list can show at this offset, and a few rows beyond each edge.
  // The list's view is the box less the input row (and less the title, where there is one,
  // which leaves the stretch a little longer than the view). The offset is held to the list's
  // end, where a shorter answer leaves the engine's own.
  const viewPx = useBoxPx() - INPUT_ROW_PX;
  const offset = Math.min(scrollRow * ROW_PX, Math.max(0, placement.height + 2 * LIST_PAD_PX - viewPx));
  const from = Math.max(0, offset - LIST_PAD_PX - OVERSCAN_ROWS * ROW_PX);
  const to = offset - LIST_PAD_PX + viewPx + OVERSCAN_ROWS * ROW_PX;
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    // The engine sends scroll events in the frame's own steps, before its paint: the rows come
    // into the commit of that frame instead of waiting for a task of their own.
    const onScroll = () => {
      const top = el.scrollTop;
      scrolled.current = top > 0;
      const row = Math.floor(top / ROW_PX);
      flushSync(() => setScrollRow(row));
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, []);

  const runRow = useCallback((it: PaletteItem | undefined) => {
    if (!it) return;
    closeRef.current();
    noteUserIntent();
    setTimeout(() => it.run(), 0);
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        setSelected((i) => Math.min(i + 1, Math.max(0, list.length - 1)));
        return;
      case "ArrowUp":
        e.preventDefault();
        setSelected((i) => Math.max(i - 1, 0));
        return;
      case "Enter":
        if (e.nativeEvent.isComposing) return;
        e.preventDefault();
        runRow(list[selected]);
        return;
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        e.nativeEvent.stopImmediatePropagation();
        closeRef.current();
        return;
      case "Tab":
        e.preventDefault();
        return;
    }
  };

  const label = title ?? placeholder;
  const q = query.trim();
  return (
    <div
      data-overlay=""
      data-testid={`${testId}-layer`}
      className="fixed inset-0"
      style={{ zIndex: LAYER.palette, background: "rgba(0,0,0,0.4)" }}
      onPointerDown={(e) => {
        if (box.current && !box.current.contains(e.target as Node)) {
          e.preventDefault();
          closeRef.current();
        }
      }}
    >
      {/* Centred by its margins rather than a transform: a transformed box is painted as a layer of its own. */}
      <div className="absolute inset-x-0 mx-auto" style={{ top: "14%", width: `min(${BOX_WIDTH}px, calc(100vw - 32px))` }}>
      {shadow && (
        <div
          ref={shadowRef}
          aria-hidden
          data-image-shadow=""
          hidden
          className="pointer-events-none absolute"
          style={{
            top: -shadow.outset.top,
            right: -shadow.outset.right,
            bottom: -shadow.outset.bottom,
            left: -shadow.outset.left,
            borderStyle: "solid",
            borderWidth: shadow.slice,
            borderImage: `url("${shadow.url}") ${shadow.slice} fill / ${shadow.slice}px stretch`,
          }}
        />
      )}
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        className="relative flex flex-col overflow-hidden rounded-xl border border-line bg-raised text-fg shadow-2xl"
        style={{ maxHeight: "60vh" }}
      >
        {title && <div className="px-3 pt-2.5 text-[11px] font-semibold tracking-wide text-muted uppercase">{title}</div>}
        <div className="flex items-center gap-2 border-b border-line px-3 py-2">
          <SearchIcon />
          <input
            ref={input}
            data-testid={`${testId}-input`}
            role="combobox"
            aria-expanded="true"
            aria-autocomplete="list"
            aria-controls={`${testId}-list`}
            aria-activedescendant={!shownEmpty ? optionId(testId, faces.front, selected) : undefined}
            spellCheck={false}
            autoComplete="off"
            className="h-7 min-w-0 flex-1 bg-transparent text-[14px] outline-none placeholder:text-muted"
            placeholder={placeholder}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
          />
        </div>
        <div ref={listRef} id={`${testId}-list`} role="listbox" aria-label="Results" aria-busy={busy || pending} className="min-h-0 flex-1 overflow-y-auto py-1">
          {shownEmpty && (
            <div data-testid={`${testId}-empty`} className="px-3 py-3 text-[13px] text-muted">
              No results{q !== "" ? ` for “${q}”` : ""}
            </div>
          )}
          <div aria-hidden={shownEmpty || undefined} style={{ position: "relative", height: shownEmpty ? 0 : shown.placement.height, overflow: "clip" }}>
            {faces.answers.map((a, i) =>
              a ? (
                <PickRows
                  key={i}
                  placement={a.placement}
                  face={i}
                  front={i === faces.front}
                  from={from}
                  to={to}
                  size={a.list.length}
                  selected={selected}
                  testId={testId}
                  onHover={setSelected}
                  onPick={runRow}
                />
              ) : null,
            )}
          </div>
        </div>
      </div>
      </div>
    </div>
  );
}

/** Without the files area there are no buffers to follow. */
const noChanges = (): unknown => null;

/** The palette's rows, rebuilt while it is open whenever the projects, recent folders or buffers change. */
function usePaletteRows(): PaletteItem[] {
  const projects = useProjects((s) => s.items);
  const order = useProjects((s) => s.order);
  const active = useProjects((s) => s.activeRoot);
  const recent = useSettings((s) => s.settings.recentProjects);
  const buffers = (peek("unsavedBuffers")?.useChanges ?? noChanges)();
  const ws = useWorkspaces((s) => s.defs);
  const focused = useStage((s) => s.focused);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => paletteItems(), [projects, order, active, recent, buffers, ws, focused]);
}

function OpenPalette() {
  useEffect(() => {
    void peek("unsavedBuffers")?.load().catch(() => {});
  }, []);
  const rows = usePaletteRows();
  return <PickList testId="palette" items={rows} placeholder={palettePlaceholder()} onClose={() => useUi.getState().setPalette(false)} />;
}

export function CommandPalette() {
  const open = useUi((s) => s.paletteOpen);
  return open ? <OpenPalette /> : null;
}

export function QuickPickHost() {
  const request = useUi((s) => s.quickPick) as QuickPickRequest | null;
  const rows = useMemo(() => (request ? quickPickRows(request) : []), [request]);
  if (!request) return null;
  return (
    <PickList
      key={String(rows.length) + (request.title ?? "")}
      testId="quick-pick"
      items={rows}
      placeholder={request.placeholder ?? QUICK_PICK_PLACEHOLDER}
      {...(request.title !== undefined ? { title: request.title } : {})}
      onClose={() => {
        if (useUi.getState().quickPick === request) useUi.setState({ quickPick: null });
      }}
    />
  );
}

export default function PaletteHosts() {
  return (
    <>
      <CommandPalette />
      <QuickPickHost />
    </>
  );
}
