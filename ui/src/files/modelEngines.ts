// The mesh and drawing engines as other areas use them, in one module that loads on first use.
export { isIgnoredPath } from "./ignored";
export { guessZUp, loadMesh, MeshParser } from "./mesh/load";
export { DXF_MAX_BYTES } from "./dxf/drawing";
export { scanInWorker } from "./dxf/load";
export { createDxfScene, dxfBlobUrl, DXF_MAX_OBJECTS, type DxfScene } from "./dxf/scene";
