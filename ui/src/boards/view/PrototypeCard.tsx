// A live HTML prototype on a board: the page, with its local files inlined,
// runs in the files app's sandboxed prototype frame (no origin of its own), in
// the card's light or dark scheme and at the card's device size. Messages from
// the page are taken only from this card's own frame.

import { VIEWPORT_CHOICES, VIEWPORT_PRESETS, type ViewportPreset } from "../../shell/stage";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useFileText } from "../../shell/stores/fileText";
import { useTheme } from "../../shell/window/theme";
import { toast } from "../../shell/stores/ui";
import { applyPreviewTheme, hasThemeSupport, loadPrototypeKit, themeScript, type Bundle, type PrototypeKit, type ProtoHandle } from "../../files";
import { isLocalRef, resolveLocalRef } from "../../lib/localRefs";
import { splitBoardKey, type BoardNode } from "../doc";
import { updateNode } from "../ops";
import { baseName, parentPath } from "../refs";
import { useBoardDocs } from "../store";
import { addFileNode, fileTarget, revealCard, select } from "./cardActions";

export { applyPreviewTheme, hasThemeSupport, themeScript };

// Devices ---------------------------------------------------------------------------

// The device sizes are the stage's viewports, shared with the files app's prototype frame.
export type DevicePreset = ViewportPreset;
export const DEVICE_PRESETS: readonly DevicePreset[] = VIEWPORT_PRESETS;
export const DEVICE_CHOICES = VIEWPORT_CHOICES;
export type DeviceChoice = (typeof DEVICE_CHOICES)[number];

export function presetOf(viewport: unknown): DevicePreset | null {
  return DEVICE_PRESETS.find((p) => p.id === viewport) ?? null;
}

export function deviceTitle(choice: DeviceChoice): string {
  const p = presetOf(choice);
  return p ? `${p.label} · ${p.width}px wide` : "Fit: lay out at the card width";
}

/** The frame of a preset in a container: laid out at the preset's width and scaled to the container's. */
export function deviceLayout(preset: DevicePreset, containerWidth: number, containerHeight: number): { width: number; height: number; scale: number } {
  const scale = containerWidth > 0 ? containerWidth / preset.width : 1;
  return { width: preset.width, height: containerHeight / scale, scale };
}

export function deviceBadge(preset: DevicePreset, scale: number): string {
  return `${preset.label} · ${preset.width} · ${Math.round(scale * 100)}%`;
}

/** The card height that shows the whole device screen: the body at the preset's aspect plus the card's own header. */
export function fitCardHeight(preset: DevicePreset, frameWidth: number, cardHeight: number, bodyHeight: number): number {
  return Math.round((frameWidth * preset.height) / preset.width) + Math.max(0, cardHeight - bodyHeight);
}

// Memories for the page's life --------------------------------------------------------

/** The 32-bit FNV-1a of a text, as its length, ":" and the hash in base 36. */
export function pageHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return `${text.length}:${h.toString(36)}`;
}

/** How many built pages are remembered as having loaded once. */
export const LOADED_PAGES_MAX = 200;
const loadedPages: string[] = [];

export function rememberLoaded(key: string): void {
  const at = loadedPages.indexOf(key);
  if (at >= 0) loadedPages.splice(at, 1);
  loadedPages.push(key);
  if (loadedPages.length > LOADED_PAGES_MAX) loadedPages.splice(0, loadedPages.length - LOADED_PAGES_MAX);
}

export function hasLoaded(key: string): boolean {
  return loadedPages.includes(key);
}

const scrolls = new Map<string, { x: number; y: number }>();

// Problems ------------------------------------------------------------------------

/** A card lists at most this many errors of its page. */
export const CARD_ERRORS_MAX = 20;
const SCRIPT_ERROR_LONG = "Script error (the sandbox hides its details; console.error and rejected promises show theirs)";

export function addCardError(list: readonly string[], message: string): readonly string[] {
  const text = /^Script error\.?$/.test(message.trim()) ? SCRIPT_ERROR_LONG : message;
  if (list[list.length - 1] === text) return list;
  const next = [...list, text];
  return next.length > CARD_ERRORS_MAX ? next.slice(next.length - CARD_ERRORS_MAX) : next;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The problems badge's text and title; null when there is nothing to show. */
export function problemsBadge(missing: readonly string[], errors: readonly string[]): { text: string; title: string } | null {
  if (missing.length === 0 && errors.length === 0) return null;
  const parts: string[] = [];
  if (missing.length > 0) parts.push(plural(missing.length, "missing file"));
  if (errors.length > 0) parts.push(`${plural(errors.length, "error")}: ${errors[errors.length - 1]}`);
  return { text: parts.join(" · "), title: [...missing.map((m) => `Missing file: ${m}`), ...errors].join("\n") };
}

/** The project page a link from a page names: another local .html or .htm page, never a path outside the project. */
export function linkedPage(pagePath: string, href: string): string | null {
  // The page says what was clicked; anything but a plain relative or rooted path is not ours to follow.
  if (!isLocalRef(href)) return null;
  const target = resolveLocalRef(parentPath(pagePath), href);
  return target && /\.html?$/i.test(target) ? target : null;
}

/** A link from a page: the card showing that page is selected, or the page is offered for the board. */
export function followPageLink(boardKey: string, pagePath: string, href: string): void {
  const target = linkedPage(pagePath, href);
  if (!target) return;
  const { root } = splitBoardKey(boardKey);
  const doc = useBoardDocs.getState().docs[boardKey]?.data;
  const card = doc?.nodes.find((n) => {
    if (n.type !== "file") return false;
    const t = fileTarget(n, root);
    return t.inside && t.rel === target;
  });
  if (card) {
    select([card.id]);
    revealCard(boardKey, card);
    return;
  }
  toast(`Link to ${baseName(target)}`, "info", {
    label: "Add to board",
    run: () => {
      if (addFileNode(boardKey, target)) {
        const added = useBoardDocs.getState().docs[boardKey]?.data?.nodes.at(-1);
        if (added) revealCard(boardKey, added);
      }
    },
  });
}

// The card ------------------------------------------------------------------------

function setNodeField(boardKey: string, id: string, patch: Record<string, unknown>): void {
  useBoardDocs.getState().apply(boardKey, (d) => updateNode(d, id, patch));
}

const THEME_CHOICES = [
  { id: "auto", label: "Follow app theme" },
  { id: "light", label: "Light" },
  { id: "dark", label: "Dark" },
] as const;

export interface HtmlBodyProps {
  root: string;
  boardKey: string | null;
  path: string;
  active: boolean;
  node: BoardNode;
}

// The prototype frame and its helpers, loaded with the card's body.
let kit: PrototypeKit | null = null;

/** The card's body once what it shows a page with is loaded. */
export async function loadHtmlBody(): Promise<typeof HtmlBody> {
  kit ??= await loadPrototypeKit();
  return HtmlBody;
}

export function HtmlBody({ root, boardKey, path, active, node }: HtmlBodyProps) {
  const { PrototypeFrame, useBundledHtml, useProtoMessages, buildRuntime, injectHead, useLocalNetwork } = kit!;
  const appTheme = useTheme((s) => s.resolved);
  const text = useFileText(root, path, { noDownload: true });
  const source = text.text ?? null;
  const latestBundle = useBundledHtml(root, path, source ?? "", { noDownload: true });
  // The bundle of the text before a change is still answered until the new one is made; a page built
  // from it would load only to be replaced at once.
  const track = useRef<{ source: string | null; stale: Bundle | null }>({ source: null, stale: null });
  if (track.current.source !== source) track.current = { source, stale: latestBundle };
  const bundle = latestBundle && latestBundle !== track.current.stale ? latestBundle : null;
  const support = source !== null && hasThemeSupport(source);
  const chosen = node.kivoTheme === "dark" || node.kivoTheme === "light" ? node.kivoTheme : null;
  const scheme: "light" | "dark" = support ? (chosen ?? appTheme) : "light";
  // The scheme the page was built with; a page that follows its scheme in CSS is switched by message instead.
  // Until the page is first built it follows the scheme; after that a change goes to the page as a message.
  const [builtState, setBuilt] = useState<"light" | "dark" | null>(null);
  const built = support ? (builtState ?? scheme) : "light";
  const handle = useRef<ProtoHandle | null>(null);
  const scrollKey = `${boardKey ?? root}#${node.id}`;
  const [errors, setErrors] = useState<readonly string[]>([]);
  const localNetwork = useLocalNetwork(root);
  const page = useMemo(() => {
    if (!bundle || source === null) return null;
    const withRuntime = injectHead(bundle.html, buildRuntime({ scroll: scrolls.get(scrollKey) ?? null, localNetwork }));
    return support ? applyPreviewTheme(withRuntime, built) : withRuntime;
    // The scroll is read once per build: the page reports it as it moves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bundle, source, support, built, localNetwork]);
  useEffect(() => {
    if (page !== null && support && builtState === null) setBuilt(scheme);
  }, [page, support, builtState, scheme]);
  const loadedKey = page === null ? "" : `${root}//${path}#${built}#${pageHash(page)}`;
  const [loadedNow, setLoadedNow] = useState<string | null>(null);
  const shown = page !== null && (loadedNow === loadedKey || hasLoaded(loadedKey));
  useEffect(() => setErrors([]), [page]);

  // Theme changes while shown go to the page by message; it answers whether it could follow.
  useEffect(() => {
    if (!support) return;
    if (scheme === built) {
      handle.current?.forget("theme");
      return;
    }
    handle.current?.post({ type: "kivo-theme", theme: scheme }, "theme");
  }, [support, scheme, built]);
  const latest = useRef({ scheme, built });
  latest.current = { scheme, built };
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!handle.current?.isPage(e.source)) return;
      const d = e.data as { type?: unknown; theme?: unknown; live?: unknown } | null;
      if (!d || d.type !== "kivo-theme-applied") return;
      if (d.live === false && d.theme === latest.current.scheme && latest.current.built !== d.theme) setBuilt(d.theme as "light" | "dark");
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useProtoMessages(handle, {
    onScroll: (x, y) => scrolls.set(scrollKey, { x, y }),
    onError: (m) => setErrors((list) => addCardError(list, m) as string[]),
    onLink: (href) => boardKey && followPageLink(boardKey, path, href),
  });

  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.offsetWidth, h: el.offsetHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
    // The box exists only once the text could be read.
  }, [text.error]);

  if (text.error !== undefined)
    return (
      <div data-testid="file-placeholder" className="flex h-full items-center justify-center p-3" style={{ color: "rgb(var(--danger))" }}>
        {text.error}
      </div>
    );
  const preset = presetOf(node.kivoViewport);
  const layout = preset ? deviceLayout(preset, size.w, size.h) : null;
  const device: DeviceChoice = preset ? preset.id : "auto";
  const theme = chosen ?? "auto";
  const badge = problemsBadge(bundle?.missing ?? [], errors);
  const bg = scheme === "dark" ? "#0f1115" : "#ffffff";
  const btn = "rounded px-1.5 py-0.5";
  const pressed = { background: "rgb(var(--accent))", color: "rgb(var(--accent-fg))" };
  const pinned = active || preset !== null || chosen !== null;
  return (
    <div
      ref={box}
      data-testid="prototype-card"
      data-scheme={scheme}
      data-loaded={shown ? "" : undefined}
      className="group/proto relative h-full w-full overflow-hidden"
      style={{ background: bg }}
    >
      {page !== null && (
        <PrototypeFrame
          html={page}
          scheme={built}
          title={`Prototype ${baseName(path)}`}
          handleRef={handle}
          noDrag={active}
          onDocLoad={() => {
            rememberLoaded(loadedKey);
            setLoadedNow(loadedKey);
          }}
          className="absolute left-0 top-0"
          style={{
            opacity: shown ? 1 : 0,
            pointerEvents: active ? "auto" : "none",
            ...(layout
              ? { width: layout.width, height: layout.height, transform: `scale(${layout.scale})`, transformOrigin: "0 0" }
              : { width: "100%", height: "100%" }),
          }}
        />
      )}
      {!shown && (
        <div data-testid="prototype-loading" aria-busy="true" aria-label="Loading prototype" className="absolute inset-0 flex flex-col gap-2 p-4" style={{ background: bg }}>
          {[60, 90, 75].map((w) => (
            <div key={w} className="h-3 animate-pulse rounded" style={{ width: `${w}%`, background: scheme === "dark" ? "#23262d" : "#eceef1" }} />
          ))}
        </div>
      )}
      {preset && layout && (
        <div data-testid="device-badge" className="pointer-events-none absolute left-1 top-1 rounded px-1.5 py-0.5 text-[11px]" style={{ background: "rgb(0 0 0 / 0.55)", color: "#fff" }}>
          {deviceBadge(preset, layout.scale)}
        </div>
      )}
      {boardKey && (
        <div
          data-no-drag=""
          data-testid="prototype-toolbar"
          // Below the device badge when there is one, so that narrow cards show both.
          className={`absolute right-1 max-w-[calc(100%-8px)] flex-wrap items-center justify-end gap-x-1 rounded-md p-0.5 text-[11px] ${preset ? "top-7" : "top-1"} ${pinned ? "flex" : "hidden group-hover/proto:flex group-focus-within/proto:flex"}`}
          style={{ background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", color: "rgb(var(--fg))" }}
        >
          <div role="radiogroup" aria-label="Device" className="flex flex-wrap justify-end">
            {DEVICE_CHOICES.map((c) => (
              <button
                key={c}
                type="button"
                role="radio"
                aria-checked={device === c}
                title={deviceTitle(c)}
                className={btn}
                style={device === c ? pressed : undefined}
                onClick={() => setNodeField(boardKey, node.id, { kivoViewport: c === "auto" ? undefined : c })}
              >
                {c === "auto" ? "Fit" : presetOf(c)!.label}
              </button>
            ))}
          </div>
          {preset && (
            <button
              type="button"
              className={`${btn} whitespace-nowrap`}
              title={`Resize the card to the whole ${preset.label.toLowerCase()} screen`}
              onClick={() => setNodeField(boardKey, node.id, { height: fitCardHeight(preset, size.w, node.height, size.h) })}
            >
              Fit card to device
            </button>
          )}
          {support && (
            <div role="radiogroup" aria-label="Prototype theme" className="flex">
              {THEME_CHOICES.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="radio"
                  aria-checked={theme === t.id}
                  title={`Preview: ${t.label}`}
                  className={btn}
                  style={theme === t.id ? pressed : undefined}
                  onClick={() => setNodeField(boardKey, node.id, { kivoTheme: t.id === "auto" ? undefined : t.id })}
                >
                  {t.label}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {!active && (
        <div className="pointer-events-none absolute inset-x-0 bottom-1 hidden justify-center group-hover/proto:flex">
          <span className="rounded px-2 py-0.5 text-[11px]" style={{ background: "rgb(0 0 0 / 0.6)", color: "#fff" }}>
            Click to interact
          </span>
        </div>
      )}
      {badge && (
        <div data-testid="prototype-problems" title={badge.title} className="absolute bottom-1 left-1 max-w-[85%] truncate rounded px-1.5 py-0.5 text-[11px]" style={{ background: "rgb(var(--danger) / 0.15)", color: "rgb(var(--danger))", border: "1px solid rgb(var(--danger) / 0.4)" }}>
          {badge.text}
        </div>
      )}
    </div>
  );
}
