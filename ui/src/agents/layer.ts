/**
 * The agent layer's place in the page: a page-wide layer of its own (see the window's
 * layerRoot), its host made at the end of the body when the layer starts, just after the
 * window's root has rendered, while the page is still small.
 */
import type { Root } from "react-dom/client";
import { layerRoot } from "../shell/window/layerRoot";
import { AGENT_LAYER_ID } from "./layerId";


/** The layer's root, made (with its host) on the first call. */
export function agentLayerRoot(): Root {
  return layerRoot(AGENT_LAYER_ID);
}
