/**
 * The stage with the layers of the window root that belong to it, in the root's order: the
 * stage element, the free layout's tools, the side panel and the views' hosts. Tests that draw
 * the stage without the whole root draw this.
 */
import { BodyPortals } from "../shell/stage/bodies";
import { CanvasTools } from "../shell/stage/CanvasToolbar";
import { SidePanel } from "../shell/stage/SidePanel";
import { Stage } from "../shell/stage/Stage";

export function StageLayers() {
  return (
    <>
      <Stage />
      <CanvasTools />
      <SidePanel />
      <BodyPortals />
    </>
  );
}
