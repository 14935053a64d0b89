/**
 * What the free layout adds to the stage's picture: groups, selection, shields, cards, handles,
 * the badge and the toolbar's tools. Only a stage in the free layout draws them, so this loads
 * when the layout is first on (the toolbar's switch is in CanvasToolbar.tsx).
 */
import { useEffect, useLayoutEffect, useState, type ReactNode, type RefObject } from "react";
import { joinClasses } from "../../lib/color";
import { formatKeysInText, formatShortcut } from "../../lib/shortcut";
import { appById } from "../apps/registry";
import * as C from "./canvas";
import * as R from "./canvasRuntime";
import { installCanvasInput } from "./canvasInput";
import { useStage } from "./store";
import { viewsOf } from "./tree";
import { Glyph } from "./shapeGlyphs";
import { useShownViewTitle } from "./viewParts";
import { KEY_PREFIX, Tool } from "./CanvasToolbar";

// The stage presses a view's header into a move through this once the layout is on.
export { beginViewDrag } from "./canvasInput";

const GROUP_MARGIN = 16;

function scaled(px: number): string {
  return `calc(${px}px / var(--canvas-k, 1))`;
}

// ---- plane layers ------------------------------------------------------------

function GroupBox({ id }: { id: string }) {
  const group = useStage((s) => s.canvas?.groups.find((g) => g.id === id));
  const rects = useStage((s) => s.canvas?.rects);
  // The tree, not a list made from it: a selector that answers a new array on every read never
  // settles, and the window's render loops until it gives up.
  const tree = useStage((s) => s.tree);
  const onStage = viewsOf(tree);
  const selection = R.useCanvasUi((u) => u.selection);
  const renaming = R.useCanvasUi((u) => u.renaming === id);
  const [draft, setDraft] = useState("");
  const current = group?.label ?? "";
  // Editing starts from the label, whether a double-click or the group's menu began it.
  useEffect(() => {
    if (renaming) setDraft(current);
  }, [renaming]);
  if (!group || !rects) return null;
  const members = group.members.filter((m) => rects[m] && onStage.includes(m));
  const b = C.boundsOf(members.map((m) => rects[m]));
  if (!b) return null;
  const box = { x: b.x - GROUP_MARGIN, y: b.y - GROUP_MARGIN, w: b.w + 2 * GROUP_MARGIN, h: b.h + 2 * GROUP_MARGIN };
  const all = members.every((m) => selection.includes(m));
  const commit = (value: string) => {
    R.renameGroupById(id, value);
    R.useCanvasUi.setState({ renaming: null });
  };
  return (
    <>
      <div
        data-canvas-group={id}
        className={joinClasses("absolute border-dashed", all ? "border-accent bg-accent/5" : "border-line")}
        style={{ left: box.x, top: box.y, width: box.w, height: box.h, borderWidth: scaled(2), borderRadius: 20 }}
      />
      <div
        data-canvas-group-label={id}
        data-stage-chrome=""
        title="Drag to move the group · double-click to rename"
        onDoubleClick={() => R.useCanvasUi.setState({ renaming: id })}
        className="absolute flex cursor-grab items-center gap-1 rounded-md border border-line bg-panel px-1.5 text-muted select-none"
        style={{
          left: box.x,
          top: `calc(${box.y}px - ${scaled(32)})`,
          height: scaled(26),
          fontSize: scaled(12),
          transformOrigin: "0 0",
        }}
      >
        {renaming ? (
          <input
            autoFocus
            aria-label="Group name"
            placeholder="Group name"
            value={draft}
            maxLength={60}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={() => commit(draft)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") commit(draft);
              if (e.key === "Escape") R.useCanvasUi.setState({ renaming: null });
            }}
            className="bg-transparent text-fg outline-none"
            style={{ fontSize: "inherit", width: "12em" }}
          />
        ) : (
          <span className="font-medium text-fg">{group.label}</span>
        )}
        <span className="text-faint">{members.length}</span>
        <button
          type="button"
          aria-label={`Zoom to ${group.label}`}
          title="Zoom to group"
          onClick={() => R.animateCam(C.approachCamera(box, useStage.getState().box))}
          className="rounded px-1 hover:bg-hover"
        >
          ⤢
        </button>
        <button
          type="button"
          aria-label={`Ungroup ${group.label}`}
          title={`Ungroup — back to the arrangement before (${KEY_PREFIX}G)`}
          onClick={() => R.ungroupById(id)}
          className="rounded px-1 hover:bg-hover"
        >
          ⊟
        </button>
      </div>
    </>
  );
}

/** One of the plane's layers: "under" the frames (groups, and the input controller) or "over" them (selection). */
export function CanvasPlane({ layer, stage }: { layer: "under" | "over"; stage?: RefObject<HTMLElement | null> }) {
  const groups = useStage((s) => s.canvas?.groups.map((g) => g.id).join("\n") ?? "");
  const selection = R.useCanvasUi((u) => u.selection);
  const marquee = R.useCanvasUi((u) => u.marquee);
  const rects = useStage((s) => s.canvas?.rects);
  const cam = useStage((s) => s.canvas?.cam);
  const box = useStage((s) => s.box);
  // The stage element is read from its ref once mounted: held in the stage's state instead, it
  // took the whole stage through a second render before the window's first paint.
  useEffect(() => {
    const el = stage?.current;
    if (layer !== "under" || !el) return;
    R.install();
    return installCanvasInput(el);
  }, [layer, stage]);
  if (layer === "under") {
    return (
      <div data-canvas-layer="under" className="absolute left-0 top-0" style={{ zIndex: 0 }}>
        {groups
          .split("\n")
          .filter(Boolean)
          .map((id) => (
            <GroupBox key={id} id={id} />
          ))}
      </div>
    );
  }
  const m = marquee && cam ? { ...C.toWorld(cam, box, marquee), w: marquee.w / cam.k, h: marquee.h / cam.k } : null;
  return (
    <div data-canvas-layer="over" className="pointer-events-none absolute left-0 top-0" style={{ zIndex: 10000 }}>
      {rects &&
        selection
          .filter((id) => rects[id])
          .map((id) => {
            const r = rects[id];
            return (
              <div
                key={id}
                data-canvas-selected={id}
                className="absolute rounded-lg border-accent"
                style={{
                  left: `calc(${r.x}px - ${scaled(3)})`,
                  top: `calc(${r.y}px - ${scaled(3)})`,
                  width: `calc(${r.w}px + ${scaled(6)})`,
                  height: `calc(${r.h}px + ${scaled(6)})`,
                  borderWidth: scaled(2),
                  padding: scaled(1),
                  zIndex: 10000,
                }}
              />
            );
          })}
      {m && (
        <div
          data-canvas-marquee=""
          className="absolute border-accent bg-accent/10"
          style={{ left: m.x, top: m.y, width: m.w, height: m.h, borderWidth: scaled(1), zIndex: 10001 }}
        />
      )}
    </div>
  );
}

// ---- per view ------------------------------------------------------------------

export function CanvasCard({ id, icon }: { id: string; icon?: ReactNode }) {
  const view = useStage((s) => s.views[id]);
  const w = useStage((s) => s.canvas?.rects[id]?.w ?? 400);
  const k = useStage((s) => s.canvas?.cam.k ?? 1);
  const t = { app: view ? (appById(view.app)?.title ?? view.app) : "", view: useShownViewTitle(view) };
  const def = view ? appById(view.app) : undefined;
  const Preview = def?.canvasPreview;
  const needsPage = def?.canvasPreviewNeedsPage;
  const hasPage = R.useFrameTabs((m) => !!m[id]);
  const showPreview = Preview && (!needsPage || hasPage);
  const label = t.view ? `${t.app} — ${t.view}` : t.app;
  return (
    <div
      data-canvas-card={id}
      data-stage-chrome=""
      role="button"
      title={`${label} · click: come closer · double-click: work in it`}
      className="absolute inset-0 flex cursor-pointer flex-col items-center justify-center gap-2 rounded-[7px] bg-panel text-center"
      style={{ fontSize: `min(calc(16px / var(--canvas-k, 1)), ${Math.round(w * 0.08)}px)`, zIndex: 5 }}
    >
      {def?.renderIcon ? (
        // An entry with a picture of its own draws it as large as the glyph of the others.
        <span aria-hidden data-canvas-card-icon="" className="inline-flex">
          {def.renderIcon(Math.round(2.6 * Math.min(16 / k, w * 0.08)))}
        </span>
      ) : (
        <span aria-hidden style={{ fontSize: "2.6em" }}>
          {icon ?? "□"}
        </span>
      )}
      <span className="font-semibold">{t.app}</span>
      {t.view && <span className="text-muted">{t.view}</span>}
      {showPreview && Preview && (
        <div className="absolute inset-0">
          <Preview viewId={id} />
        </div>
      )}
    </div>
  );
}

const HANDLES = ["n", "s", "w", "e", "nw", "ne", "sw", "se"] as const;
const CURSOR: Record<string, string> = { n: "ns-resize", s: "ns-resize", e: "ew-resize", w: "ew-resize", nw: "nwse-resize", se: "nwse-resize", ne: "nesw-resize", sw: "nesw-resize" };

export function CanvasHandles({ id }: { id: string }) {
  const appInput = useStage((s) => s.canvas?.input === "app");
  const list = appInput ? (["se"] as const) : HANDLES;
  const c = scaled(14);
  const t = scaled(6);
  const place = (h: string): React.CSSProperties => {
    const st: React.CSSProperties = { position: "absolute", cursor: CURSOR[h], zIndex: 20 };
    if (h.length === 2) {
      st.width = c;
      st.height = c;
      if (h.includes("n")) st.top = 0;
      else st.bottom = 0;
      if (h.includes("w")) st.left = 0;
      else st.right = 0;
      return st;
    }
    if (h === "n" || h === "s") {
      st.left = c;
      st.right = c;
      st.height = t;
      if (h === "n") st.top = 0;
      else st.bottom = 0;
    } else {
      st.top = c;
      st.bottom = c;
      st.width = t;
      if (h === "w") st.left = 0;
      else st.right = 0;
    }
    return st;
  };
  return (
    <>
      {list.map((h) => (
        <div key={h} data-canvas-handle={h} data-view={id} data-stage-chrome="" style={place(h)} />
      ))}
    </>
  );
}

/** The free layout's additions inside one view frame. */
export function CanvasFrame({ id, far, icon }: { id: string; far: boolean; icon?: ReactNode }) {
  const input = useStage((s) => s.canvas?.input ?? "canvas");
  return (
    <>
      {!far && input !== "app" && <div data-canvas-shield={id} className="absolute inset-x-0 bottom-0" style={{ top: 32, zIndex: 4 }} />}
      {far && <CanvasCard id={id} icon={icon} />}
      <CanvasHandles id={id} />
    </>
  );
}

// ---- badge and toolbar -----------------------------------------------------------

export function CanvasInputBadge() {
  const show = useStage((s) => s.mode === "canvas" && (s.canvas?.input ?? "canvas") === "canvas" && !s.maximized);
  const box = useStage((s) => s.box);
  if (!show) return null;
  return (
    <button
      type="button"
      data-canvas-input-badge=""
      data-native-overlay="clip"
      title={`Moving the layout — click or ${KEY_PREFIX}E to use the apps`}
      onClick={() => R.setInput("app")}
      className="fixed flex -translate-x-1/2 items-center gap-2 rounded-full border border-line bg-panel px-3 py-1 text-[12px] text-muted shadow-md"
      style={{ left: box.x + box.w / 2, top: box.y + box.h - 34, zIndex: 40 }}
    >
      Moving the layout <kbd className="text-faint">{KEY_PREFIX}E</kbd>
    </button>
  );
}

function Divider({ horizontal }: { horizontal: boolean }) {
  return <span aria-hidden className={horizontal ? "mx-1 h-6 w-px bg-line" : "my-1 h-px w-6 bg-line"} />;
}

export function CanvasToolsPanel({ horizontal, onKeys }: { horizontal: boolean; onKeys?: () => void }) {
  const input = useStage((s) => s.canvas?.input ?? "canvas");
  const maximized = useStage((s) => !!s.maximized);
  const k = useStage((s) => s.canvas?.cam.k ?? 1);
  const fitBack = R.useCanvasUi((u) => !!u.fitBack);
  const n = Math.round(k * 100);
  const up = horizontal;
  return (
    <>
      <Tool
        up={up}
        label="Move the layout"
        hint="wheel and drag pan, pinch / Ctrl-wheel zoom; apps are objects"
        keys={`${KEY_PREFIX}E`}
        pressed={input === "canvas" && !maximized}
        attrs={{ "data-canvas-input-btn": "canvas" }}
        onClick={() => R.setInput("canvas")}
      >
        ✥
      </Tool>
      <Tool
        up={up}
        label="Use the apps"
        hint="scroll and type in the app under the pointer; Alt + wheel moves the layout"
        keys={`${KEY_PREFIX}E`}
        pressed={input === "app" || maximized}
        attrs={{ "data-canvas-input-btn": "app" }}
        onClick={() => R.setInput("app")}
      >
        ⌨
      </Tool>
      <Divider horizontal={horizontal} />
      <Tool up={up} label="Zoom in" keys={`${KEY_PREFIX}=`} disabled={maximized} attrs={{ "data-canvas-zoom-in": "" }} onClick={R.zoomIn}>
        +
      </Tool>
      <button
        type="button"
        data-canvas-zoom-level=""
        disabled={maximized}
        title={`Zoom ${n} % — click: 100 % (${KEY_PREFIX}0)`}
        aria-label={`Zoom ${n} percent, set to 100 percent`}
        onClick={R.zoomReset}
        className="h-9 min-w-9 rounded-full px-1 text-[11px] tabular-nums text-muted hover:bg-hover disabled:opacity-40"
      >
        {n}%
      </button>
      <Tool up={up} label="Zoom out" keys={`${KEY_PREFIX}−`} disabled={maximized} attrs={{ "data-canvas-zoom-out": "" }} onClick={R.zoomOut}>
        −
      </Tool>
      <Tool
        up={up}
        label={fitBack ? "Back to where you were" : "Zoom to fit everything"}
        keys={`${KEY_PREFIX}1 · ⇧1`}
        pressed={fitBack}
        disabled={maximized}
        attrs={{ "data-canvas-fit": "" }}
        onClick={R.toggleFitAll}
      >
        ⤢
      </Tool>
      <Divider horizontal={horizontal} />
      <Tool
        up={up}
        label="Tidy by kind"
        hint="terminals, files, plans — each in its own place"
        disabled={maximized}
        attrs={{ "data-canvas-tidy": "" }}
        onClick={R.arrangeByKind}
      >
        <Glyph glyph="▦" />
      </Tool>
      <Tool
        up={up}
        label={maximized ? "Back to the free layout" : "Focus this app"}
        hint={maximized ? undefined : "full-screen, input goes to it"}
        keys={`${KEY_PREFIX}F`}
        pressed={maximized}
        attrs={{ "data-canvas-focus-btn": "" }}
        onClick={() => R.toggleFocus()}
      >
        ◉
      </Tool>
      <Divider horizontal={horizontal} />
      <Tool up={up} label="Free layout keys" attrs={{ "data-canvas-keys-btn": "" }} onClick={() => onKeys?.()}>
        ?
      </Tool>
    </>
  );
}

/** The free layout's keys as stored (glyph notation, the layout's own prefix "⌥Ctrl+"); shown through formatShortcut. */
const SHEET_PREFIX = "⌥Ctrl+";
export const KEY_SHEET: [string, string][] = [
  [`${SHEET_PREFIX}C`, "Free layout on / off (back to the tiled layout)"],
  [`${SHEET_PREFIX}E`, "Input: move the canvas ↔ use the apps"],
  [`${SHEET_PREFIX}= / −`, "Zoom in / out"],
  [`${SHEET_PREFIX}0`, "Zoom to 100 %"],
  [`${SHEET_PREFIX}1 · ${SHEET_PREFIX}O`, "Fit everything (again: back)"],
  [`${SHEET_PREFIX}G`, "Tile the selected views side by side / undo"],
  [`${SHEET_PREFIX}F · ⇧Ctrl+↩`, "Focus the app full-screen (again: back)"],
  [`${SHEET_PREFIX} arrows`, "Focus the neighbour view"],
  [`⇧${SHEET_PREFIX} arrows`, "Swap places with the neighbour"],
  ["Pinch · ⌘ / ctrl wheel", "Zoom at the pointer"],
  ["Wheel (⇧ sideways) · drag background · Space · middle button", "Pan"],
  ["⌥ + wheel (apps input)", "Move the layout over an app"],
  ["Drag header", "Move a view (⇧-click: add to selection)"],
  ["⇧-drag background", "Select with a frame"],
  ["Double-click a view", "Come closer and use it"],
  ["“Move the layout” input only:", ""],
  ["+ − ⇧0 ⇧1 ⇧2", "Zoom, 100 %, fit all, fit selection"],
  ["Arrows (⇧ = ×5)", "Nudge the selection"],
  ["⌫ · G · ↩ · ⇧↩ · Esc", "Remove · tile selected · use · focus · deselect"],
];

const SHEET_GAP = 8;

/**
 * The height the key sheet may take: from its foot (level with the bar beside it, or just above
 * a horizontal bar) up to a small margin under the window's top. A taller sheet scrolls.
 */
function useSheetRoom(horizontal: boolean): number | undefined {
  const [room, setRoom] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    const measure = () => {
      const bar = document.querySelector("[data-canvas-tools]");
      if (!bar) return setRoom(undefined);
      const r = bar.getBoundingClientRect();
      const foot = horizontal ? r.top - SHEET_GAP : r.bottom;
      setRoom(Math.max(120, Math.floor(foot - SHEET_GAP)));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [horizontal]);
  return room;
}

export function KeySheet({ onClose, horizontal }: { onClose(): void; horizontal: boolean }) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    const press = (e: PointerEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest("[data-canvas-tools], [data-canvas-keysheet]")) onClose();
    };
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", press, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [onClose]);
  const maxHeight = useSheetRoom(horizontal);
  return (
    <div
      role="dialog"
      aria-label="Free layout keys"
      data-canvas-keysheet=""
      className="absolute overflow-y-auto rounded-xl border border-line bg-panel p-3 text-[12px] shadow-lg"
      style={{
        width: 380,
        maxHeight,
        ...(horizontal ? { bottom: `calc(100% + ${SHEET_GAP}px)`, left: 0 } : { left: `calc(100% + ${SHEET_GAP}px)`, bottom: 0 }),
      }}
    >
      <div className="mb-2 font-semibold">Free layout keys</div>
      {/* Fixed columns: a long key text wraps in its own column instead of widening the
          table past the sheet and squeezing the meanings. */}
      <table className="w-full table-fixed">
        <colgroup>
          <col style={{ width: "45%" }} />
          <col />
        </colgroup>
        <tbody>
          {KEY_SHEET.map(([k, m]) =>
            m ? (
              <tr key={k}>
                <td className="break-words py-0.5 pr-3 align-top text-muted">{formatShortcut(k)}</td>
                <td className="py-0.5">{formatKeysInText(m)}</td>
              </tr>
            ) : (
              <tr key={k}>
                <td colSpan={2} className="pt-2 font-medium">
                  {k}
                </td>
              </tr>
            ),
          )}
        </tbody>
      </table>
    </div>
  );
}
