/** The model scene: a renderer, a lit room, a camera fitted to the model, orbit controls. */
import { Box3, Color, DirectionalLight, Group, PerspectiveCamera, PMREMGenerator, Scene, Sphere, Vector3, WebGLRenderer, type Object3D } from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { canvasStill } from "./budget";

export interface MeshScene {
  canvas: HTMLCanvasElement;
  setModel(object: Object3D, zUp: boolean): void;
  fit(): void;
  reset(): void;
  setWireframe(on: boolean): void;
  setZUp(on: boolean): void;
  render(): void;
  still(): string | null;
  dispose(): void;
}

export function createMeshScene(host: HTMLElement, dark: boolean): MeshScene {
  const renderer = new WebGLRenderer({ antialias: true, powerPreference: "low-power", preserveDrawingBuffer: false });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  const canvas = renderer.domElement;
  canvas.style.display = "block";
  canvas.style.width = "100%";
  canvas.style.height = "100%";
  host.appendChild(canvas);
  const scene = new Scene();
  scene.background = new Color(dark ? 0x16181d : 0xf2f3f5);
  const pmrem = new PMREMGenerator(renderer);
  const env = pmrem.fromScene(new RoomEnvironment(), 0.04);
  scene.environment = env.texture;
  const light = new DirectionalLight(0xffffff, 1.2);
  light.position.set(3, 5, 4);
  scene.add(light);
  const camera = new PerspectiveCamera(45, 1, 0.01, 1000);
  const controls = new OrbitControls(camera, canvas);
  controls.enableDamping = false;
  const holder = new Group();
  scene.add(holder);
  let model: Object3D | null = null;
  let lastFit: { position: Vector3; target: Vector3 } | null = null;

  const render = () => renderer.render(scene, camera);
  controls.addEventListener("change", render);
  const resize = () => {
    const w = Math.max(1, host.clientWidth);
    const h = Math.max(1, host.clientHeight);
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    render();
  };
  const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(resize) : null;
  ro?.observe(host);
  resize();

  const fit = () => {
    if (!model) return;
    const box = new Box3().setFromObject(holder);
    if (box.isEmpty()) return;
    const sphere = box.getBoundingSphere(new Sphere());
    const radius = Math.max(sphere.radius, 0.000001);
    const vHalf = (camera.fov * Math.PI) / 360;
    const hHalf = Math.atan(Math.tan(vHalf) * camera.aspect);
    const distance = radius / Math.sin(Math.min(vHalf, hHalf));
    const dir = new Vector3(1, 0.8, 1.2).normalize();
    camera.position.copy(sphere.center).addScaledVector(dir, 1.1 * distance);
    camera.near = Math.max(distance / 1000, 0.0001);
    camera.far = distance * 100;
    camera.updateProjectionMatrix();
    controls.target.copy(sphere.center);
    camera.lookAt(sphere.center);
    controls.update();
    lastFit = { position: camera.position.clone(), target: controls.target.clone() };
    render();
  };

  return {
    canvas,
    setModel(object, zUp) {
      if (model) holder.remove(model);
      model = object;
      holder.add(object);
      holder.rotation.x = zUp ? -Math.PI / 2 : 0;
      holder.updateMatrixWorld(true);
      fit();
    },
    fit,
    reset() {
      if (!lastFit) return fit();
      camera.position.copy(lastFit.position);
      controls.target.copy(lastFit.target);
      controls.update();
      render();
    },
    setWireframe(on) {
      holder.traverse((o) => {
        const mats = (o as { material?: unknown }).material;
        for (const m of (Array.isArray(mats) ? mats : mats ? [mats] : []) as { wireframe?: boolean }[]) if ("wireframe" in m) m.wireframe = on;
      });
      render();
    },
    setZUp(on) {
      holder.rotation.x = on ? -Math.PI / 2 : 0;
      holder.updateMatrixWorld(true);
      fit();
    },
    render,
    still() {
      try {
        render();
      } catch {
        return null;
      }
      return canvasStill(canvas);
    },
    dispose() {
      ro?.disconnect();
      controls.dispose();
      env.dispose();
      pmrem.dispose();
      if (model) holder.remove(model);
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
    },
  };
}
