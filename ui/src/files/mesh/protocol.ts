/** Messages between the model viewer and its parse worker. */
import type { RefusalReason } from "./limits";

export interface PlainMesh {
  positions: Float32Array;
  normals: Float32Array | null;
  colors: Float32Array | null;
  indices: Uint32Array | null;
  groups: { start: number; count: number; materialIndex: number }[];
  materials: string[];
}

export interface ParseRequest {
  id: number;
  ext: string;
  bytes: ArrayBuffer;
}

export interface ParseReply {
  id: number;
  result?: { meshes?: PlainMesh[]; archive?: Uint8Array };
  error?: string;
  reason?: RefusalReason;
}
