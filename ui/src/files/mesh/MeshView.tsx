/** The 3D model viewer: the model loaded within its budgets and drawn in a live WebGL view. */
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { useTheme } from "../../shell/window/theme";
import { isIgnoredPath } from "../ignored";
import { glBudget } from "./budget";
import { guessZUp, loadMesh, MeshParser, MeshRefusal, type LoadedMesh } from "./load";
import type { RefusalReason } from "./limits";
import { createMeshScene, type MeshScene } from "./scene";
import ViewFallback from "./ViewFallback";
import QuickLookView from "../viewers/QuickLookView";

const REASON_TEXT: Record<RefusalReason, string> = {
  "too-large": "Too large to preview here",
  "too-complex": "Too complex to preview here",
  malformed: "This model could not be read",
  compressed: "Compressed glTF (Draco / meshopt / KTX2) isn’t supported here",
  unsupported: "This model format isn’t supported here",
  timeout: "Reading the model took too long",
};

/** The text shown for a failed load. */
export function refusalText(e: unknown): string {
  if (e instanceof MeshRefusal) return `${REASON_TEXT[e.reason]}: ${e.message}`;
  return "This model could not be read";
}

export interface MeshViewProps {
  root: string;
  path: string;
  version: number;
  onInfo: (info: { format: string; triangles: number; size: null } | null) => void;
}

type State = { kind: "loading" } | { kind: "ready" } | { kind: "fallback"; reason: string } | { kind: "paused"; still: string | null };

export default function MeshView({ root, path, version, onInfo }: MeshViewProps) {
  const id = useId();
  const host = useRef<HTMLDivElement>(null);
  const model = useRef<LoadedMesh | null>(null);
  const scene = useRef<MeshScene | null>(null);
  const [state, setState] = useState<State>({ kind: "loading" });
  const [zUp, setZUp] = useState(false);
  const [wire, setWire] = useState(false);
  const [notLoaded, setNotLoaded] = useState(0);
  const [builds, setBuilds] = useState(0);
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

  // Load the model whenever the file changes.
  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    info.current(null);
    // A parser per load: ending it on reload stops an old parse instead of queueing the new one behind it.
    const p = new MeshParser();
    backend
      .readBytes(root, path)
      .then((bytes) =>
        loadMesh(bytes, {
          path,
          modelIgnored: isIgnoredPath(root, path),
          parts: { read: (part) => backend.readDep(root, part), ignored: (part) => isIgnoredPath(root, part) },
          parse: (ext, b) => p.parse(ext, b),
        }),
      )
      .then(
        (loaded) => {
          if (!live) return loaded.dispose();
          model.current = loaded;
          const z = guessZUp(loaded.format, loaded.object);
          setZUp(z);
          setWire(false);
          setNotLoaded(loaded.notLoaded);
          info.current({ format: loaded.format, triangles: loaded.triangles, size: null });
          setBuilds((n) => n + 1);
        },
        (e) => live && setState({ kind: "fallback", reason: refusalText(e) }),
      );
    return () => {
      live = false;
      p.kill();
      freeScene();
      model.current?.dispose();
      model.current = null;
    };
  }, [root, path, version, freeScene]);

  // Build the scene for a loaded model (again after a pause).
  useEffect(() => {
    if (builds === 0 || !model.current) return;
    const el = host.current;
    if (!el) {
      setState({ kind: "fallback", reason: "This model could not be shown: the view is not ready" });
      return;
    }
    let s: MeshScene;
    try {
      s = createMeshScene(el, dark);
    } catch {
      setState({ kind: "fallback", reason: "3D graphics are not available here" });
      return;
    }
    scene.current = s;
    s.setModel(model.current.object, zUp);
    if (wire) s.setWireframe(true);
    glBudget.request(id, () => {
      const still = scene.current?.still() ?? null;
      freeScene();
      setState({ kind: "paused", still });
    });
    const onLost = (e: Event) => {
      e.preventDefault();
      // Freeing the scene after a pause takes its context away too: that loss is our own.
      if (scene.current !== s) return;
      freeScene();
      setState({ kind: "paused", still: null });
    };
    s.canvas.addEventListener("webglcontextlost", onLost);
    setState({ kind: "ready" });
    return () => {
      s.canvas.removeEventListener("webglcontextlost", onLost);
      // A theme change builds the scene again: the one built here goes with its context, or
      // the old canvases pile up and use up the contexts the browser allows. A pause or a new
      // load has freed it already.
      if (scene.current === s) freeScene();
    };
    // The scene is built per load or resume; toggles act on the live scene.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [builds, id, dark, freeScene]);

  const act = (fn: (s: MeshScene) => void) => {
    glBudget.touch(id);
    if (scene.current) fn(scene.current);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey || state.kind !== "ready") return;
    if (e.key === "f" || e.key === "F") act((s) => s.fit());
    else if (e.key === "w" || e.key === "W") {
      setWire(!wire);
      act((s) => s.setWireframe(!wire));
    }
  };

  if (state.kind === "fallback") return <ViewFallback root={root} path={path} version={version} reason={state.reason} />;
  return (
    <div data-testid="mesh-view" data-state={state.kind} className="relative h-full min-h-0 outline-none" tabIndex={0} onKeyDown={onKey} onPointerDown={() => glBudget.touch(id)}>
      <div ref={host} className="absolute inset-0" style={{ display: state.kind === "paused" ? "none" : undefined }} />
      {state.kind === "loading" ? <div className="absolute inset-0 flex items-center justify-center"><Spinner /></div> : null}
      {state.kind === "paused" ? (
        <div className={`absolute inset-0 flex flex-col items-center gap-2 ${state.still ? "justify-center" : "pt-4"}`}>
          <button type="button" className="rounded border px-2 py-1 text-sm" onClick={() => setBuilds((n) => n + 1)}>
            Paused — click to resume
          </button>
          {state.still ? <img src={state.still} alt="Paused 3D view" className="min-h-0 max-h-[80%] max-w-full" /> : null}
          {/* The context was taken away before a still could be made: the file's own preview stands in. */}
          {state.still ? null : (
            <div className="min-h-0 w-full flex-1">
              <QuickLookView root={root} path={path} version={version} />
            </div>
          )}
        </div>
      ) : null}
      {state.kind === "ready" ? (
        <div role="toolbar" aria-label="Model tools" className="absolute right-2 top-2 flex gap-1 rounded bg-white/80 p-1 text-xs shadow">
          <button type="button" title="Fit (F)" className="rounded px-1.5 hover:bg-black/5" onClick={() => act((s) => s.fit())}>Fit</button>
          <button type="button" title="Wireframe (W)" aria-pressed={wire} className={`rounded px-1.5 ${wire ? "bg-black/10" : "hover:bg-black/5"}`} onClick={() => {
            setWire(!wire);
            act((s) => s.setWireframe(!wire));
          }}>Wireframe</button>
          <button type="button" title="Treat Z as up" aria-pressed={zUp} className={`rounded px-1.5 ${zUp ? "bg-black/10" : "hover:bg-black/5"}`} onClick={() => {
            setZUp(!zUp);
            act((s) => s.setZUp(!zUp));
          }}>Z up</button>
          <button type="button" title="Reset view" className="rounded px-1.5 hover:bg-black/5" onClick={() => act((s) => s.reset())}>Reset</button>
        </div>
      ) : null}
      {notLoaded > 0 && state.kind === "ready" ? (
        <div className="absolute bottom-2 left-2 rounded bg-white/80 px-2 py-0.5 text-xs" data-testid="mesh-not-loaded">
          {notLoaded} external resource{notLoaded === 1 ? "" : "s"} not loaded
        </div>
      ) : null}
    </div>
  );
}
