/**
 * The live preview of an HTML prototype: the page (inlined with its local assets)
 * in the sandboxed prototype frame, at a device size and theme, with its problems
 * listed under it and an inspector that finds a clicked element in the source.
 */
import { useCallback, useContext, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { HeaderToolsSlot, radioGroupKey } from "../components/SplitLayout";
import { Spinner } from "../../lib/primitives";
import { useTheme } from "../../shell/window/theme";
import { useUi } from "../../shell/stores/ui";
import { resolveLocalRef } from "./bundle";
import PrototypeFrame, { useBundledHtml, useProtoMessages, type ProtoHandle } from "./PrototypeFrame";
import { applyPreviewTheme, type PreviewTheme } from "./themeScript";
import TokensPanel from "./TokensPanel";
import { setLocalNetworkAllowed, useLocalNetwork } from "./localNetwork";
import { addSourceLocations, buildRuntime, injectHead, lineOfOffset, PROTO_MSG, pushProtoError, type PickedElement } from "./runtime";

/** Typing settles for this long before the page is rebuilt. */
export const PREVIEW_DEBOUNCE_MS = 300;
/** The problem list keeps the last messages only. */
export const PROBLEMS_MAX = 50;
/** Room left around a device frame. */
const DEVICE_MARGIN_PX = 48;

/** The preview themes, in the order of their switch. */
const THEMES: PreviewTheme[] = ["auto", "light", "dark"];

export const DEVICES = [
  { id: "responsive", label: "Responsive", size: null },
  { id: "mobile", label: "Mobile 390×844", size: [390, 844] },
  { id: "tablet", label: "Tablet 820×1180", size: [820, 1180] },
  { id: "desktop", label: "Desktop 1440×900", size: [1440, 900] },
] as const;
export type DeviceId = (typeof DEVICES)[number]["id"];

/** The scale of a device frame in a pane. */
export function deviceScale(w: number, h: number, paneW: number, paneH: number): number {
  return Math.max(0.1, Math.min(1, (paneW - DEVICE_MARGIN_PX) / w, (paneH - DEVICE_MARGIN_PX) / h));
}

/** Remembered page scroll per file, for the life of the window. */
const scrolls = new Map<string, { x: number; y: number }>();

const HIDDEN_VALUES = new Set(["", "none", "0px", "normal", "rgba(0, 0, 0, 0)"]);
const shownValue = (v: string | undefined) => (v === undefined || HIDDEN_VALUES.has(v) || v.startsWith("0px none") ? null : v);

/**
 * A piece of the preview's state held for its editor when it has one: the preview is unmounted
 * whenever only the source shows, and comes back as it was left.
 */
function useKept<T>(kept: Map<string, unknown> | undefined, name: string, initial: T): [T, (next: T | ((prev: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => (kept?.has(name) ? (kept.get(name) as T) : initial));
  const now = useRef(value);
  now.current = value;
  // Held at once, not once drawn: the change that hides the preview may come with it (a pick
  // that shows the source's tab), and then the preview is never drawn with it.
  const set = useCallback(
    (next: T | ((prev: T) => T)) => {
      const v = typeof next === "function" ? (next as (prev: T) => T)(now.current) : next;
      now.current = v;
      kept?.set(name, v);
      setValue(v);
    },
    [kept, name],
  );
  return [value, set];
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

export interface HtmlPreviewProps {
  root: string;
  path: string;
  draft: string;
  /** Selects the source from an offset (to the next ">"), switching to split first when needed. */
  selectSource?: (offset: number) => void;
  /** The caret's offset in the source, highlighted in the page while inspecting. */
  caret?: number | null;
  /** Replaces the editor's text (the page's own tokens are edited there). */
  setDraft?: (text: string) => void;
  /** Where the editor keeps the device, theme, reload count, inspect and tokens flags and the pick. */
  kept?: Map<string, unknown>;
}

function Inspector({ picked, source, name, onClose }: { picked: PickedElement; source: string; name: string; onClose: () => void }) {
  const s = picked.styles;
  const font = [s["font-weight"], s["font-size"] && `${s["font-size"]} / ${s["line-height"] ?? ""}`].filter(Boolean).join(" ");
  const rows: [string, string | null, boolean?][] = [
    ["Size", `${picked.rect.width} × ${picked.rect.height}`],
    ["Display", shownValue(s.display)],
    ["Margin", shownValue(s.margin)],
    ["Padding", shownValue(s.padding)],
    ["Gap", shownValue(s.gap)],
    ["Font", font || null],
    ["Family", shownValue(s["font-family"])],
    ["Color", shownValue(s.color), true],
    ["Background", shownValue(s["background-color"]), true],
    ["Border", shownValue(s.border)],
    ["Radius", shownValue(s["border-radius"])],
    ["Shadow", shownValue(s["box-shadow"])],
  ];
  return (
    <aside aria-label="Inspector" data-testid="proto-inspector" className="flex w-64 shrink-0 flex-col gap-1 overflow-auto border-l border-black/10 bg-[var(--panel,white)] p-2 text-xs">
      <div className="flex items-center gap-1">
        <span className="flex-1 truncate font-mono font-semibold">
          {picked.tag}
          {picked.id ? `#${picked.id}` : ""}
          {picked.classes.slice(0, 3).map((c) => `.${c}`).join("")}
        </span>
        <button type="button" aria-label="Close inspector" title="Close inspector" className="rounded px-1 hover:bg-black/5" onClick={onClose}>
          ✕
        </button>
      </div>
      {picked.loc !== null ? <div className="text-muted">Line {lineOfOffset(source, picked.loc)} in {name} — selected in the source</div> : null}
      {picked.text ? <div className="line-clamp-3 italic">“{picked.text}”</div> : null}
      <dl className="grid grid-cols-[auto_1fr] gap-x-2 gap-y-0.5">
        {rows
          .filter(([, v]) => v !== null && v !== "")
          .map(([k, v, swatch]) => (
            <div key={k} className="contents">
              <dt className="text-muted">{k}</dt>
              <dd className="flex min-w-0 items-center gap-1 truncate font-mono" title={v!}>
                {swatch ? <span className="inline-block h-3 w-3 shrink-0 rounded-sm border border-black/20" style={{ background: v! }} /> : null}
                {v}
              </dd>
            </div>
          ))}
      </dl>
    </aside>
  );
}

export default function HtmlPreview({ root, path, draft, selectSource, caret, setDraft, kept }: HtmlPreviewProps) {
  const appTheme = useTheme((s) => s.resolved);
  const [device, setDevice] = useKept<DeviceId>(kept, "device", "responsive");
  const [theme, setTheme] = useKept<PreviewTheme>(kept, "theme", "auto");
  // In the focus view the tools stand in its header; elsewhere above the preview.
  const toolsSlot = useContext(HeaderToolsSlot);
  const [reload, setReload] = useKept(kept, "reload", 0);
  const [inspect, setInspect] = useKept(kept, "inspect", false);
  const [picked, setPicked] = useKept<PickedElement | null>(kept, "picked", null);
  const [errors, setErrors] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [tokens, setTokens] = useKept(kept, "tokens", false);
  const handle = useRef<ProtoHandle | null>(null);
  const pane = useRef<HTMLDivElement>(null);
  const [paneSize, setPaneSize] = useState({ w: 0, h: 0 });
  const localNetwork = useLocalNetwork(root);
  const scheme = theme === "auto" ? appTheme : theme;
  const key = `${root}//${path}`;
  const name = path.slice(path.lastIndexOf("/") + 1);
  const folder = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";

  const settled = useDeferredValue(useDebounced(draft, PREVIEW_DEBOUNCE_MS));
  const draftNow = useRef(draft);
  draftNow.current = draft;
  const tagged = useMemo(() => (inspect ? addSourceLocations(settled) : settled), [settled, inspect]);
  const bundle = useBundledHtml(root, path, tagged);
  const page = useMemo(() => {
    if (!bundle) return null;
    const themed = applyPreviewTheme(bundle.html, scheme);
    // The scroll is read once per rebuild: the page reports it as it moves.
    return injectHead(themed, buildRuntime({ scroll: scrolls.get(key) ?? null, inspect, localNetwork }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bundle, scheme, inspect, reload, localNetwork]);

  // What rebuilds the frame besides a new page text: a page without signs of theme support reads
  // the same in either theme, yet its shell and frame take the colour scheme only with a new document.
  const rebuild = `${reload}:${theme}:${scheme}:${inspect}`;
  // Every rebuild starts a fresh problem list, "Reload preview" of an unchanged page included.
  useEffect(() => setErrors([]), [page, rebuild]);
  useEffect(() => {
    if (!inspect) {
      setPicked(null);
      handle.current?.forget("highlight");
      handle.current?.post({ type: PROTO_MSG.highlight, loc: null });
    }
    handle.current?.post({ type: PROTO_MSG.inspect, on: inspect }, "inspect");
  }, [inspect]);
  useEffect(() => {
    if (!inspect) return;
    handle.current?.post({ type: PROTO_MSG.highlight, loc: caret ?? null }, "highlight");
  }, [inspect, caret]);

  useLayoutEffect(() => {
    const el = pane.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setPaneSize({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setPaneSize({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, []);

  useProtoMessages(handle, {
    onScroll: (x, y) => scrolls.set(key, { x, y }),
    onError: (m) => setErrors((list) => pushProtoError(list, m, PROBLEMS_MAX)),
    onPick: (p) => {
      setPicked(p);
      if (p.loc !== null) selectSource?.(p.loc);
    },
    onLink: (href) => {
      const target = resolveLocalRef(folder, href);
      if (target) useUi.getState().setFocus({ kind: "file", root, path: target });
    },
  });

  const problems = [...(bundle?.missing ?? []).map((p) => `Missing file: ${p}`), ...errors];
  const preset = DEVICES.find((d) => d.id === device)!;
  const size = preset.size;
  const scale = size ? deviceScale(size[0], size[1], paneSize.w, paneSize.h) : 1;

  const frame =
    page === null ? (
      <div className="flex h-full items-center justify-center"><Spinner /></div>
    ) : (
      <PrototypeFrame
        html={page}
        reloadKey={rebuild}
        scheme={scheme}
        title={path}
        handleRef={handle}
        noDrag
        style={size ? { width: size[0], height: size[1], transform: `scale(${scale})`, transformOrigin: "top left", background: "white" } : { width: "100%", height: "100%" }}
      />
    );

  const tools = (
      <div role="toolbar" aria-label="Prototype tools" className={toolsSlot ? "flex shrink-0 items-center gap-1 text-xs" : "flex shrink-0 items-center gap-1 border-b border-black/10 px-2 py-1 text-xs"}>
        <select aria-label="Device" value={device} onChange={(e) => setDevice(e.target.value as DeviceId)} className="rounded border border-black/10 bg-transparent px-1">
          {DEVICES.map((d) => (
            <option key={d.id} value={d.id}>
              {d.label}
            </option>
          ))}
        </select>
        <div role="radiogroup" aria-label="Preview theme" className="flex rounded border border-black/10" onKeyDown={(e) => radioGroupKey(e, THEMES.indexOf(theme), THEMES.length, (i) => setTheme(THEMES[i]!))}>
          {THEMES.map((t) => (
            <button key={t} type="button" role="radio" aria-checked={theme === t} tabIndex={theme === t ? 0 : -1} className={`px-1.5 ${theme === t ? "bg-black/10 font-semibold" : ""}`} onClick={() => setTheme(t)}>
              {t === "auto" ? "Auto" : t === "light" ? "Light" : "Dark"}
            </button>
          ))}
        </div>
        <button type="button" title="Reload preview" aria-label="Reload preview" className="rounded px-1.5 hover:bg-black/5" onClick={() => {
            handle.current?.forget("var:*");
            setReload((n) => n + 1);
          }}>
          ⟳
        </button>
        <button type="button" aria-pressed={tokens} title="Design tokens" className={`rounded px-1.5 ${tokens ? "bg-black/10" : "hover:bg-black/5"}`} onClick={() => setTokens(!tokens)}>
          Tokens
        </button>
        <button
          type="button"
          aria-pressed={localNetwork}
          title={localNetwork ? "This project's prototypes may connect to servers on this computer (localhost)" : "Let this project's prototypes connect to servers on this computer (localhost)"}
          className={`rounded px-1.5 ${localNetwork ? "bg-black/10" : "hover:bg-black/5"}`}
          onClick={() => setLocalNetworkAllowed(root, !localNetwork)}
        >
          Localhost
        </button>
        <button type="button" aria-pressed={inspect} title="Inspect" className={`rounded px-1.5 ${inspect ? "bg-black/10" : "hover:bg-black/5"}`} onClick={() => setInspect(!inspect)}>
          Inspect
        </button>
      </div>
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="html-preview">
      {toolsSlot ? createPortal(tools, toolsSlot) : tools}
      <div className="flex min-h-0 flex-1">
        <div ref={pane} className="relative min-h-0 min-w-0 flex-1 overflow-hidden bg-black/[0.03]">
          {size ? (
            <div className="flex h-full flex-col items-center justify-center">
              <div className="shadow-lg" style={{ width: size[0] * scale, height: size[1] * scale, overflow: "hidden" }}>
                {frame}
              </div>
              <div className="mt-1 text-xs text-muted" data-testid="device-caption">
                {size[0]} × {size[1]} · {Math.round(scale * 100)}%
              </div>
            </div>
          ) : (
            frame
          )}
          {inspect && !picked ? (
            <div className="pointer-events-none absolute left-1/2 top-2 -translate-x-1/2 rounded bg-black/70 px-2 py-1 text-xs text-white">
              Click an element to inspect it and find it in the source
            </div>
          ) : null}
        </div>
        {tokens ? (
          <TokensPanel
            root={root}
            path={path}
            page={settled}
            deps={bundle?.deps ?? []}
            theme={scheme}
            draftNow={() => draftNow.current}
            setDraft={setDraft}
            live={(name, value) => {
              if (value === null) {
                handle.current?.forget(`var:${name}`);
                handle.current?.post({ type: PROTO_MSG.variable, name, value: "" });
              } else handle.current?.post({ type: PROTO_MSG.variable, name, value }, `var:${name}`);
            }}
            onClose={() => setTokens(false)}
          />
        ) : null}
        {inspect && picked ? <Inspector picked={picked} source={settled} name={name} onClose={() => setPicked(null)} /> : null}
      </div>
      {problems.length > 0 ? (
        <div className="shrink-0 border-t border-black/10 text-xs" data-testid="proto-problems">
          <div className="flex items-center gap-2 px-2 py-1">
            <button type="button" className="min-w-0 flex-1 truncate text-left text-red-700" title={open ? "Hide details" : "Show all"} onClick={() => setOpen(!open)}>
              {problems.length} problem{problems.length === 1 ? "" : "s"} · {problems[problems.length - 1]}
            </button>
            {errors.length > 0 ? (
              <button type="button" className="rounded border px-1" onClick={() => setErrors([])}>
                Clear errors
              </button>
            ) : null}
          </div>
          {open ? (
            <ul className="max-h-40 overflow-auto px-2 pb-1 font-mono">
              {problems.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
