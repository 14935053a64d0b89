// The renderers behind model snapshots: a mesh drawn by three.js into an
// off-screen canvas, and a DXF drawing drawn by the files app's drawing engine
// in a hidden host and captured. Loaded only when the first snapshot is asked for.

import {
  ACESFilmicToneMapping,
  Box3,
  Color,
  DirectionalLight,
  Group,
  HemisphereLight,
  PerspectiveCamera,
  Scene,
  Sphere,
  Vector3,
  WebGLRenderer,
} from "three";
import { backend } from "../../native";
import { loadModelEngines, type ModelEngines } from "../../files";
import { CONTEXT_LOST, DXF_SNAPSHOT_MAX_BYTES, MESH_SNAPSHOT_MAX_BYTES, SNAPSHOT_PX, type SnapshotRequest, type ThumbRenderers } from "./snapshots";

/** A drawing that has not shown itself by then is given up. */
const DXF_CAPTURE_DEADLINE_MS = 20_000;

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((b) => resolve(b), "image/png");
    } catch {
      resolve(null);
    }
  });
}

class MeshRenderer {
  private renderer: WebGLRenderer | null = null;
  private lost = false;
  private parser: InstanceType<ModelEngines["MeshParser"]> | null = null;

  private gl(): WebGLRenderer {
    if (this.renderer && !this.lost) return this.renderer;
    this.renderer?.dispose();
    const canvas = document.createElement("canvas");
    canvas.width = SNAPSHOT_PX;
    canvas.height = SNAPSHOT_PX;
    canvas.addEventListener("webglcontextlost", (e) => {
      e.preventDefault();
      this.lost = true;
    });
    const r = new WebGLRenderer({ canvas, antialias: true, alpha: true, powerPreference: "low-power", preserveDrawingBuffer: true });
    r.setPixelRatio(1);
    r.setSize(SNAPSHOT_PX, SNAPSHOT_PX, false);
    r.setClearColor(new Color(0x7c828c), 0.18);
    r.toneMapping = ACESFilmicToneMapping;
    r.toneMappingExposure = 0.9;
    this.renderer = r;
    this.lost = false;
    return r;
  }

  async render(job: SnapshotRequest): Promise<Blob | null> {
    const bytes = await backend.readBytes(job.root, job.path, MESH_SNAPSHOT_MAX_BYTES, { noDownload: true });
    this.parser ??= new engines.MeshParser();
    const parser = this.parser;
    const loaded = await engines.loadMesh(bytes, {
      path: job.path,
      modelIgnored: engines.isIgnoredPath(job.root, job.path),
      parts: { read: (part) => backend.readDep(job.root, part, { noDownload: true }), ignored: (part) => engines.isIgnoredPath(job.root, part) },
      parse: (ext, b) => parser.parse(ext, b),
    });
    try {
      const r = this.gl();
      const scene = new Scene();
      scene.add(new HemisphereLight(0xffffff, 0x444a55, 1.6));
      const sun = new DirectionalLight(0xffffff, 1.8);
      sun.position.set(3, 5, 4);
      scene.add(sun);
      const holder = new Group();
      holder.add(loaded.object);
      // Models made with Z pointing up are turned upright.
      if (engines.guessZUp(loaded.format, loaded.object)) holder.rotation.x = -Math.PI / 2;
      holder.updateMatrixWorld(true);
      scene.add(holder);
      const camera = new PerspectiveCamera(40, 1, 0.01, 1000);
      const box = new Box3().setFromObject(holder);
      if (!box.isEmpty()) {
        const sphere = box.getBoundingSphere(new Sphere());
        const radius = Math.max(sphere.radius, 1e-6);
        const distance = radius / Math.sin((camera.fov * Math.PI) / 360);
        camera.position.copy(sphere.center).addScaledVector(new Vector3(1, 0.8, 1.2).normalize(), 1.05 * distance);
        camera.near = Math.max(distance / 1000, 1e-4);
        camera.far = distance * 100;
        camera.updateProjectionMatrix();
        camera.lookAt(sphere.center);
      }
      r.render(scene, camera);
      if (this.lost || r.getContext().isContextLost()) {
        this.lost = true;
        throw new Error(CONTEXT_LOST);
      }
      return await canvasPng(r.domElement);
    } finally {
      loaded.dispose();
    }
  }

  release(): void {
    this.renderer?.dispose();
    this.renderer?.forceContextLoss();
    this.renderer = null;
  }

  dispose(): void {
    this.release();
    this.parser?.kill();
    this.parser = null;
  }
}

/** A PNG data URL as a blob, decoded here: the page's policy lets it fetch no data addresses. */
function dataUrlBlob(url: string): Blob | null {
  const comma = url.indexOf(",");
  if (comma < 0 || !url.slice(0, comma).endsWith(";base64")) return null;
  try {
    return new Blob([Uint8Array.from(atob(url.slice(comma + 1)), (c) => c.charCodeAt(0))], { type: "image/png" });
  } catch {
    return null;
  }
}

class DxfRenderer {
  async render(job: SnapshotRequest): Promise<Blob | null> {
    if (job.size > DXF_SNAPSHOT_MAX_BYTES) return null;
    // Drawn by the drawing engine in a hidden host of the picture's size, outside the budget of
    // live views: the scene lives only for this one frame.
    const host = document.createElement("div");
    host.setAttribute("aria-hidden", "true");
    host.style.cssText = `position:fixed;left:-10000px;top:0;width:${SNAPSHOT_PX}px;height:${SNAPSHOT_PX}px;overflow:hidden;pointer-events:none`;
    document.body.appendChild(host);
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), DXF_CAPTURE_DEADLINE_MS);
    let scene: ReturnType<ModelEngines["createDxfScene"]> | null = null;
    let url: string | null = null;
    try {
      const bytes = await backend.readBytes(job.root, job.path, engines.DXF_MAX_BYTES);
      const scanned = await engines.scanInWorker(bytes, stop.signal);
      // The viewer refuses drawings above its object limit; those get no picture.
      if (scanned.kind !== "ok") return null;
      scene = engines.createDxfScene(host, job.dark);
      url = engines.dxfBlobUrl(scanned.bytes);
      const loading = scene.load(url, scanned.worker);
      const gone = new Promise<null>((resolve) => stop.signal.addEventListener("abort", () => resolve(null), { once: true }));
      const loaded = await Promise.race([loading, gone]);
      // An empty drawing gets no picture, as one past the limit does not.
      if (!loaded || loaded.objects === 0 || loaded.objects > engines.DXF_MAX_OBJECTS) return null;
      const still = scene.still();
      return still ? dataUrlBlob(still) : null;
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
      stop.abort();
      scene?.dispose();
      if (url) URL.revokeObjectURL(url);
      host.remove();
    }
  }
}

/** The files area's engines, loaded with the renderers. */
let engines!: ModelEngines;

export async function createThumbRenderers(): Promise<ThumbRenderers> {
  engines = await loadModelEngines();
  let mesh: MeshRenderer | null = null;
  const dxf = new DxfRenderer();
  return {
    render(job) {
      if (job.kind === "dxf") return dxf.render(job);
      mesh ??= new MeshRenderer();
      return mesh.render(job);
    },
    release() {
      mesh?.release();
    },
    dispose() {
      mesh?.dispose();
      mesh = null;
    },
  };
}
