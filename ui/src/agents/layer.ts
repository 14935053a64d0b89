/**
 * The agent layer's place in the page: a host element at the end of the body with a React root
 * of its own, made once, as early as the window starts.
 *
 * A new React root listens for wheel events on its host, and the engine answers every new wheel
 * listener by going over the whole document once more (about 100 ms of the page's thread with a
 * Browser view of 300 tabs, some 25 ms with a small window). Made while the page is still
 * small, the root costs next to nothing; made when the bridge starts, a second or so after the
 * first screen, it held up whatever the user was doing by then.
 */
import { createRoot, type Root } from "react-dom/client";

let layer: { host: HTMLElement; root: Root } | null = null;

/** The layer's root, made (with its host) on the first call. */
export function agentLayerRoot(): Root {
  if (layer && layer.host.isConnected) return layer.root;
  const host = document.createElement("div");
  host.id = "kivo-agent-layer";
  document.body.appendChild(host);
  layer = { host, root: createRoot(host) };
  return layer.root;
}
