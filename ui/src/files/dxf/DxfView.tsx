/** The DXF drawing viewer: the drawing scanned and parsed in its worker and drawn by the engine over WebGL, by layer. */
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { useTheme } from "../../shell/window/theme";
import { errorText } from "../../shell/stores/ui";
import { glBudget } from "../mesh/budget";
import ViewFallback from "../mesh/ViewFallback";
import QuickLookView from "../viewers/QuickLookView";
import { DXF_MAX_BYTES } from "./drawing";
import { scanInWorker } from "./load";
import { createDxfScene, dxfBlobUrl, DXF_MAX_OBJECTS, type DxfLayer, type DxfScene } from "./scene";

export { DXF_MAX_BYTES, DXF_MAX_OBJECTS };

/** A drawing that takes longer than this to scan, parse and prepare is given up. */
export const LOAD_DEADLINE_MS = 60_000;
export const NOT_READY = "This drawing could not be shown: the view is not ready";
export const NO_GRAPHICS = "3D graphics are not available here";

const hex = (c: number) => "#" + (c & 0xffffff).toString(16).padStart(6, "0");
const tooComplex = (n: number) => `Too complex to preview here (${n} objects)`;

export interface DxfViewProps {
  root: string;
  path: string;
  version: number;
  onInfo: (info: { layers: number } | null) => void;
}

type State = { kind: "loading" } | { kind: "ready" } | { kind: "fallback"; reason: string } | { kind: "paused"; still: string | null };

class Timeout extends Error {}

export default function DxfView({ root, path, version, onInfo }: DxfViewProps) {
  const id = useId();
  const host = useRef<HTMLDivElement>(null);
  const scene = useRef<DxfScene | null>(null);
  const bytes = useRef<Uint8Array | null>(null);
  const [state, setState] = useState<State>({ kind: "loading" });
  const [layers, setLayers] = useState<DxfLayer[]>([]);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [showLayers, setShowLayers] = useState(false);
  const [builds, setBuilds] = useState(0);
  // Hidden layers outlive a rebuild of the scene (a resume) and are forgotten with the file.
  const hidden = useRef<Set<string>>(new Set());
  const dark = useTheme((s) => s.resolved) === "dark";
  const info = useRef(onInfo);
  info.current = onInfo;

  const freeScene = useCallback(() => {
    // Forgotten before it is disposed: the context loss its disposal brings is not a new loss.
    const s = scene.current;
    scene.current = null;
    s?.dispose();
    glBudget.release(id);
  }, [id]);

  // Read the file whenever it changes.
  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    setLayers([]);
    setWarnings([]);
    hidden.current = new Set();
    bytes.current = null;
    info.current(null);
    backend.readBytes(root, path, DXF_MAX_BYTES).then(
      (read) => {
        if (!live) return;
        bytes.current = read;
        setBuilds((n) => n + 1);
      },
      (e) => {
        if (!live) return;
        const m = errorText(e);
        setState({ kind: "fallback", reason: /too large/i.test(m) ? "Too large to preview here (over 50 MB)" : "This drawing could not be read" });
      },
    );
    return () => {
      live = false;
      freeScene();
      bytes.current = null;
    };
  }, [root, path, version, freeScene]);

  // Build the scene for the read drawing (again after a pause): scan, parse and draw.
  useEffect(() => {
    if (builds === 0 || !bytes.current) return;
    const el = host.current;
    if (!el) {
      setState({ kind: "fallback", reason: NOT_READY });
      return;
    }
    const read = bytes.current;
    let live = true;
    const stop = new AbortController();
    let url: string | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Every wait ends at the time limit or when the view goes, so nothing of a given-up load
    // (its bytes above all) stays held by a promise that never settles.
    const ends = Promise.race([
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Timeout()), LOAD_DEADLINE_MS);
      }),
      new Promise<never>((_, reject) => stop.signal.addEventListener("abort", () => reject(new Error("cancelled")), { once: true })),
    ]);
    ends.catch(() => undefined);
    setState({ kind: "loading" });
    void (async () => {
      try {
        const scanned = await Promise.race([scanInWorker(read, stop.signal), ends]);
        if (!live) {
          if (scanned.kind === "ok") scanned.worker.terminate();
          return;
        }
        if (scanned.kind === "too-complex") return setState({ kind: "fallback", reason: tooComplex(scanned.objects) });
        if (scanned.kind === "failed") return setState({ kind: "fallback", reason: `This drawing could not be shown: ${scanned.message || "unknown error"}` });
        let s: DxfScene;
        try {
          s = createDxfScene(el, dark);
        } catch {
          scanned.worker.terminate();
          return setState({ kind: "fallback", reason: NO_GRAPHICS });
        }
        scene.current = s;
        glBudget.request(id, () => {
          const still = scene.current?.still() ?? null;
          freeScene();
          setState({ kind: "paused", still });
        });
        url = dxfBlobUrl(scanned.bytes);
        const result = await Promise.race([s.load(url, scanned.worker), ends]);
        if (!live) return;
        if (result.objects > DXF_MAX_OBJECTS) {
          freeScene();
          return setState({ kind: "fallback", reason: tooComplex(result.objects) });
        }
        for (const name of hidden.current) s.showLayer(name, false);
        const list = s.layers();
        setLayers(list);
        setWarnings(result.warnings);
        info.current({ layers: list.length });
        s.canvas?.addEventListener("webglcontextlost", (e) => {
          e.preventDefault();
          if (scene.current !== s) return;
          freeScene();
          setState({ kind: "paused", still: null });
        });
        setState({ kind: "ready" });
      } catch (e) {
        if (!live) return;
        freeScene();
        if (e instanceof Timeout) setState({ kind: "fallback", reason: "Reading the drawing took too long" });
        else setState({ kind: "fallback", reason: `This drawing could not be shown: ${(e instanceof Error ? e.message : String(e ?? "")) || "unknown error"}` });
      } finally {
        clearTimeout(timer);
      }
    })();
    return () => {
      live = false;
      clearTimeout(timer);
      // Ends the scan's worker, or the engine's with the scene, wherever the load stands.
      stop.abort();
      freeScene();
      if (url) URL.revokeObjectURL(url);
    };
    // The scene is built per load or resume.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [builds, id, dark, freeScene]);

  const act = (fn: (s: DxfScene) => void) => {
    glBudget.touch(id);
    if (scene.current) fn(scene.current);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey || state.kind !== "ready") return;
    if (e.key === "f" || e.key === "F") act((s) => s.fit());
  };

  if (state.kind === "fallback") return <ViewFallback root={root} path={path} version={version} reason={state.reason} />;
  const last = warnings[warnings.length - 1];
  return (
    <div
      data-testid="dxf-view"
      data-state={state.kind}
      tabIndex={0}
      className="relative h-full min-h-0 outline-none"
      style={{ background: dark ? "#16181d" : "#ffffff" }}
      onKeyDown={onKey}
      onPointerDown={() => glBudget.touch(id)}
    >
      {/* The engine makes its host a positioned block of its own: it gets an inner one. */}
      <div className="absolute inset-0 overflow-hidden" style={{ display: state.kind === "paused" ? "none" : undefined }}>
        <div ref={host} data-testid="dxf-canvas-host" className="h-full w-full" />
      </div>
      {state.kind === "loading" ? <div className="absolute inset-0 flex items-center justify-center"><Spinner /></div> : null}
      {state.kind === "paused" ? (
        <div className={`absolute inset-0 flex flex-col items-center gap-2 ${state.still ? "justify-center" : "pt-4"}`}>
          <button type="button" className="rounded border px-2 py-1 text-sm" onClick={() => setBuilds((n) => n + 1)}>
            Paused — click to resume
          </button>
          {state.still ? <img src={state.still} alt="Paused drawing" className="min-h-0 max-h-[80%] max-w-full" /> : null}
          {/* The context was taken away before a still could be made: the file's own preview stands in. */}
          {state.still ? null : (
            <div className="min-h-0 w-full flex-1">
              <QuickLookView root={root} path={path} version={version} />
            </div>
          )}
        </div>
      ) : null}
      {state.kind === "ready" ? (
        <div role="toolbar" aria-label="Drawing tools" className="absolute right-2 top-2 flex gap-1 rounded bg-white/80 p-1 text-xs text-black shadow">
          <button type="button" title="Fit (F)" className="rounded px-1.5 hover:bg-black/5" onClick={() => act((s) => s.fit())}>Fit</button>
          <button type="button" aria-expanded={showLayers} className="rounded px-1.5 hover:bg-black/5" onClick={() => { glBudget.touch(id); setShowLayers(!showLayers); }}>
            Layers ({layers.length})
          </button>
        </div>
      ) : null}
      {state.kind === "ready" && showLayers ? (
        <div role="group" aria-label="Layers" className="absolute right-2 top-10 max-h-[60%] w-56 overflow-auto rounded bg-white p-2 text-xs text-black shadow">
          {layers.length === 0 ? <div className="text-muted">No layers with content</div> : null}
          {layers.map((l) => (
            <label key={l.name} className="flex items-center gap-2 py-0.5">
              <input
                type="checkbox"
                checked={l.visible}
                onChange={(e) => {
                  const visible = e.target.checked;
                  if (visible) hidden.current.delete(l.name);
                  else hidden.current.add(l.name);
                  act((s) => s.showLayer(l.name, visible));
                  setLayers((all) => all.map((x) => (x.name === l.name ? { ...x, visible } : x)));
                }}
              />
              <span className="inline-block h-3 w-3 rounded-sm border border-black/20" style={{ background: hex(l.color) }} />
              <span className="truncate">{l.displayName}</span>
            </label>
          ))}
        </div>
      ) : null}
      {state.kind === "ready" && last ? (
        <div className="absolute bottom-2 left-2 rounded bg-white/80 px-2 py-0.5 text-xs text-black" title={warnings.join("\n")}>
          {last}
        </div>
      ) : null}
    </div>
  );
}
