// The renderers behind model snapshots: a mesh drawn by three.js into an
// off-screen canvas, and a DXF drawing shown by the files app's drawing viewer
// in a hidden host and captured. Loaded only when the first snapshot is asked for.

import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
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
import { isIgnoredPath } from "../../files/ignored";
import { guessZUp, loadMesh, MeshParser } from "../../files/mesh/load";
import DxfView from "../../files/dxf/DxfView";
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
  private parser: MeshParser | null = null;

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
    this.parser ??= new MeshParser();
    const parser = this.parser;
    const loaded = await loadMesh(bytes, {
      path: job.path,
      modelIgnored: isIgnoredPath(job.root, job.path),
      parts: { read: (part) => backend.readDep(job.root, part, { noDownload: true }), ignored: (part) => isIgnoredPath(job.root, part) },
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
      if (guessZUp(loaded.format, loaded.object)) holder.rotation.x = -Math.PI / 2;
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

function svgPng(svg: SVGSVGElement, background: string): Promise<Blob | null> {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  copy.setAttribute("width", String(SNAPSHOT_PX));
  copy.setAttribute("height", String(SNAPSHOT_PX));
  const text = new XMLSerializer().serializeToString(copy);
  const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
  return new Promise<Blob | null>((resolve) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement("canvas");
      canvas.width = SNAPSHOT_PX;
      canvas.height = SNAPSHOT_PX;
      const ctx = canvas.getContext("2d");
      if (!ctx) return resolve(null);
      ctx.fillStyle = background;
      ctx.fillRect(0, 0, SNAPSHOT_PX, SNAPSHOT_PX);
      ctx.drawImage(img, 0, 0, SNAPSHOT_PX, SNAPSHOT_PX);
      void canvasPng(canvas).then(resolve);
    };
    img.onerror = () => resolve(null);
    img.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

class DxfRenderer {
  async render(job: SnapshotRequest): Promise<Blob | null> {
    if (job.size > DXF_SNAPSHOT_MAX_BYTES) return null;
    const host = document.createElement("div");
    host.setAttribute("aria-hidden", "true");
    host.style.cssText = `position:fixed;left:-10000px;top:0;width:${SNAPSHOT_PX}px;height:${SNAPSHOT_PX}px;overflow:hidden;pointer-events:none`;
    document.body.appendChild(host);
    let root: Root | null = createRoot(host);
    try {
      const r = root;
      flushSync(() => r.render(createElement(DxfView, { root: job.root, path: job.path, version: 0, onInfo: () => {} })));
      const start = Date.now();
      for (;;) {
        const view = host.querySelector<HTMLElement>("[data-testid=dxf-view]");
        const svg = view?.querySelector<SVGSVGElement>("svg");
        // The viewer refuses drawings above its object limit; those get no picture.
        if (host.querySelector("[data-testid=view-fallback]")) return null;
        if (view && !svg && view.textContent?.includes("Empty drawing")) return null;
        if (svg) {
          // One more frame so that the fitted view box is in place.
          await new Promise((res) => requestAnimationFrame(() => res(null)));
          return await svgPng(svg, job.dark ? "#16181d" : "#ffffff");
        }
        if (Date.now() - start > DXF_CAPTURE_DEADLINE_MS) return null;
        await new Promise((res) => setTimeout(res, 50));
      }
    } finally {
      root?.unmount();
      root = null;
      host.remove();
    }
  }
}

export function createThumbRenderers(): ThumbRenderers {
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
