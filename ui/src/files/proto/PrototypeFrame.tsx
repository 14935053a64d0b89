/**
 * The frame that runs a prototype two frames deep: this frame loads the fixed
 * shell page, which shows each received document in a sandboxed child frame of
 * its own, swapping only once the new one has loaded.
 */
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type CSSProperties, type Ref, type RefObject } from "react";
import { backend, inDesktopShell } from "../../native";
import { isIgnoredPath } from "../ignored";
import { watchExternal } from "../../shell/stores/fileText";
import { bundleHtml, needsBundling, type Bundle } from "./bundle";
import { PROTO_MSG, PROTO_SANDBOX, SHELL_MSG, type PickedElement } from "./runtime";
import { SHELL_DOCUMENT } from "./shellDocument";

export const SHELL_URL = "kivoproto://localhost/shell/v1";
const SHELL_URL_WINDOWS = "http://kivoproto.localhost/shell/v1";

export interface ProtoHandle {
  element(): HTMLIFrameElement | null;
  /** One of the page frames (the page on view, or the one loading). */
  isPage(w: unknown): boolean;
  /** The page on view. */
  isShown(w: unknown): boolean;
  post(message: Record<string, unknown>, key?: string): void;
  forget(key: string): void;
}

export interface PrototypeFrameProps {
  html: string;
  reloadKey?: number | string;
  scheme: "dark" | "light";
  title: string;
  className?: string;
  style?: CSSProperties;
  noDrag?: boolean;
  onDocLoad?: (rev: number) => void;
  handleRef?: Ref<ProtoHandle>;
}

function pageFrames(frame: HTMLIFrameElement | null): Window[] {
  const w = frame?.contentWindow;
  if (!w) return [];
  const out: Window[] = [];
  try {
    for (let i = 0; i < Math.min(2, w.length); i++) out.push(w[i] as Window);
  } catch {
    /* the shell is between documents */
  }
  return out;
}

export { isIgnoredPath };

export default function PrototypeFrame({ html, reloadKey, scheme, title, className, style, noDrag, onDocLoad, handleRef }: PrototypeFrameProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const rev = useRef(0);
  const ready = useRef(false);
  const keyed = useRef(new Map<string, Record<string, unknown>>());
  const latest = useRef({ html, scheme, onDocLoad });
  latest.current = { html, scheme, onDocLoad };
  const desktop = inDesktopShell;
  const [shown, setShown] = useState(desktop);

  const send = () => {
    if (!ready.current) return;
    frame.current?.contentWindow?.postMessage({ type: SHELL_MSG.doc, rev: rev.current, html: latest.current.html, scheme: latest.current.scheme }, "*");
  };

  useImperativeHandle(
    handleRef,
    (): ProtoHandle => ({
      element: () => frame.current,
      isPage: (w) => w != null && pageFrames(frame.current).includes(w as Window),
      isShown: (w) => w != null && pageFrames(frame.current)[0] === w,
      post: (message, key) => {
        if (key !== undefined) keyed.current.set(key, message);
        for (const p of pageFrames(frame.current)) p.postMessage(message, "*");
      },
      forget: (key) => {
        if (key.endsWith("*")) {
          const prefix = key.slice(0, -1);
          for (const k of [...keyed.current.keys()]) if (k.startsWith(prefix)) keyed.current.delete(k);
        } else keyed.current.delete(key);
      },
    }),
    [],
  );

  // Listening starts in the same task that puts the frame in the page: the shell served from
  // memory can load and say it is ready before a passive effect would have run.
  useLayoutEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      const d = e.data as { type?: unknown; v?: unknown; rev?: unknown } | null;
      if (!d || typeof d !== "object") return;
      if (d.type === SHELL_MSG.ready && d.v === 1) {
        ready.current = true;
        setShown(true);
        send();
      } else if (d.type === SHELL_MSG.loaded && d.rev === rev.current) {
        for (const m of keyed.current.values()) for (const p of pageFrames(frame.current)) p.postMessage(m, "*");
        latest.current.onDocLoad?.(rev.current);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
    // send reads everything through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    rev.current += 1;
    send();
    // A new document is sent on mount and whenever the page or the reload key changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [html, reloadKey]);

  const windows = typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent);
  return (
    <iframe
      ref={frame}
      title={title}
      sandbox={PROTO_SANDBOX}
      data-testid="prototype-frame"
      {...(noDrag ? { "data-no-drag": "" } : {})}
      {...(desktop ? { src: windows ? SHELL_URL_WINDOWS : SHELL_URL } : { srcDoc: SHELL_DOCUMENT })}
      className={className}
      style={{ border: 0, ...style, ...(shown ? {} : { visibility: "hidden" }) }}
    />
  );
}

/** Posts through the handle when there is one. */
export function postToProto(handle: RefObject<ProtoHandle | null>, message: Record<string, unknown>, key?: string): void {
  handle.current?.post(message, key);
}

export interface ProtoHandlers {
  onScroll?: (x: number, y: number) => void;
  onError?: (message: string) => void;
  onPick?: (picked: PickedElement) => void;
  onLink?: (href: string) => void;
  onReady?: () => void;
}

const cutText = (v: unknown, n: number) => (typeof v === "string" ? v.slice(0, n) : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A pick from the page, cleaned of anything the page could use to overflow the interface. */
export function cleanPick(d: Record<string, unknown>): PickedElement | null {
  const rect = d.rect as Record<string, unknown> | undefined;
  if (typeof d.tag !== "string" || !rect || typeof rect.width !== "number") return null;
  const styles: Record<string, string> = {};
  if (d.styles && typeof d.styles === "object")
    for (const [k, v] of Object.entries(d.styles as Record<string, unknown>)) if (typeof v === "string") styles[k] = v.slice(0, 200);
  return {
    loc: typeof d.loc === "number" && Number.isFinite(d.loc) ? d.loc : null,
    tag: d.tag.slice(0, 40),
    id: cutText(d.id, 120),
    classes: Array.isArray(d.classes) ? d.classes.filter((c): c is string => typeof c === "string").slice(0, 20) : [],
    text: cutText(d.text, 200),
    selector: cutText(d.selector, 300),
    rect: { x: num(rect.x), y: num(rect.y), width: num(rect.width), height: num(rect.height) },
    styles,
  };
}

/** Messages from the prototype's pages, each checked against the frame's own page windows. */
export function useProtoMessages(handle: RefObject<ProtoHandle | null>, handlers: ProtoHandlers): void {
  const h = useRef(handlers);
  h.current = handlers;
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const frame = handle.current;
      if (!frame || !frame.isPage(e.source)) return;
      const d = e.data as Record<string, unknown> | null;
      if (!d || typeof d !== "object" || typeof d.type !== "string") return;
      const shown = frame.isShown(e.source);
      switch (d.type) {
        case PROTO_MSG.scroll:
          h.current.onScroll?.(num(d.x), num(d.y));
          break;
        case PROTO_MSG.error:
          h.current.onError?.(d.message === undefined || d.message === null ? "Error" : String(d.message));
          break;
        case PROTO_MSG.ready:
          h.current.onReady?.();
          break;
        case PROTO_MSG.pick: {
          if (!shown) return;
          const p = cleanPick(d);
          if (p) h.current.onPick?.(p);
          break;
        }
        case PROTO_MSG.link:
          if (shown) h.current.onLink?.(String(d.href ?? ""));
          break;
        case PROTO_MSG.extlink: {
          if (!shown) return;
          const href = String(d.href ?? "").slice(0, 4000);
          const gesture = d.alt ? "copy" : d.shift ? "alternate" : "open";
          void import("../../shell/links/links").then(({ classifyLink, runGestureNow }) => {
            if (classifyLink(href).kind !== "unsafe") void runGestureNow(gesture, href, "prototype");
          });
          break;
        }
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [handle]);
}

/** The page bundled with its local assets; null while the bundle for this path is being made. */
export function useBundledHtml(root: string, path: string, html: string, options: { noDownload?: boolean } = {}): Bundle | null {
  const [state, setState] = useState<{ path: string; bundle: Bundle } | null>(null);
  const [depsTick, setDepsTick] = useState(0);
  const deps = state?.path === path ? state.bundle.deps : [];
  const depsKey = deps.join("\n");
  useEffect(() => {
    const offs = depsKey ? depsKey.split("\n").map((d) => watchExternal(root, d, () => setDepsTick((n) => n + 1))) : [];
    return () => offs.forEach((off) => off());
  }, [root, depsKey]);
  const noDownload = options.noDownload === true;
  useEffect(() => {
    if (!needsBundling(html)) {
      setState({ path, bundle: { html, deps: [], missing: [] } });
      return;
    }
    let live = true;
    const pageIgnored = isIgnoredPath(root, path);
    const guard = (p: string) => {
      if (!pageIgnored && isIgnoredPath(root, p)) throw new Error(`${p} is ignored by git`);
    };
    const io = {
      text: async (p: string) => (guard(p), backend.readAsset(root, p, false, { noDownload })),
      base64: async (p: string) => (guard(p), backend.readAsset(root, p, true, { noDownload })),
    };
    bundleHtml(html, path, io).then(
      (bundle) => live && setState({ path, bundle }),
      () => live && setState({ path, bundle: { html, deps: [], missing: [] } }),
    );
    return () => {
      live = false;
    };
  }, [root, path, html, depsTick, noDownload]);
  return state?.path === path ? state.bundle : null;
}
