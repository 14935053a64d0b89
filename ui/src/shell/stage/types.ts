// Shared shapes of the stage: views, the tile tree, placements and geometry.

export type Dir = "row" | "col";
export type Side = "left" | "right" | "top" | "bottom";
export type DropSide = Side | "center";
export type StageMode = "fit" | "scroll" | "canvas";

export interface Size {
  w: number;
  h: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

export type ViewState = Record<string, unknown>;

export interface ViewRecord {
  id: string;
  app: string;
  root: string | null;
  pinned: boolean;
  state: ViewState;
  hiddenAt?: number;
}

export interface LeafNode {
  kind: "view";
  view: string;
  size: number;
  px?: number;
}

export interface SplitNode {
  kind: "split";
  dir: Dir;
  size: number;
  children: TileNode[];
  px?: number;
}

export type TileNode = LeafNode | SplitNode;
export type Path = number[];

/** Where a view goes when it is placed on the stage. */
export type Where =
  | { edge: Side }
  | { gap: { path: Path; index: number } }
  | { target: string; side: DropSide };

/** A drop zone: a placement, or a point of the free layout. */
export type Zone = Where | { canvas: Point };

export interface CanvasGroup {
  id: string;
  label: string;
  members: string[];
  saved: Record<string, Rect> | null;
  origin?: Point;
}

export interface Camera {
  x: number;
  y: number;
  k: number;
}

export type CanvasInput = "canvas" | "app";

export interface CanvasData {
  v: 1;
  rects: Record<string, Rect>;
  z: string[];
  groups: CanvasGroup[];
  cam: Camera;
  input: CanvasInput;
  back: { cam: Camera; input: CanvasInput } | null;
  placed: boolean;
  from?: "fit" | "scroll";
}

/** How one workspace's views are arranged in a window. */
export interface Placement {
  tree: TileNode;
  focused: string;
  mru: string[];
  maximized: string | null;
  panel: string | null;
  mode: StageMode;
  scroll: Point;
  canvas: CanvasData | null;
  far: Record<string, true>;
}

export interface StageData extends Placement {
  views: Record<string, ViewRecord>;
  viewWs: Record<string, string>;
  current: string;
  parked: Record<string, Placement>;
  overview: { scroll: Point } | null;
  box: Rect;
  panelRect: Rect | null;
}
