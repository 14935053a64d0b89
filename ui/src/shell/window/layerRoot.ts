/**
 * A page-wide layer's place in the page: a host element at the end of the body with a React
 * root of its own, made once.
 *
 * A new React root listens for wheel events on its host, and the engine answers every new wheel
 * listener by going over the whole document once more (about 100 ms of the page's thread with a
 * Browser view of 300 tabs, some 25 ms with a small window). A layer's root is made while the
 * page is still small (the agent layer's just after the window's root has rendered), where it
 * costs next to nothing.
 */
import { createRoot, type Root } from "react-dom/client";

const layers = new Map<string, { host: HTMLElement; root: Root }>();

/** The root of the layer whose host has id `id`, made (with its host) on the first call. */
export function layerRoot(id: string): Root {
  const known = layers.get(id);
  if (known && known.host.isConnected) return known.root;
  const host = document.createElement("div");
  host.id = id;
  document.body.appendChild(host);
  const made = { host, root: createRoot(host) };
  layers.set(id, made);
  return made.root;
}
