// Seeded random operations applied both to the document store (immutable
// documents, history, operations of ops.ts) and to a plain mutable model with
// snapshots must give the same board after every step.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseBoard, serializeBoard, type BoardDoc } from "./doc";
import { resetBoardsEnv } from "./env";
import { addEdge, addNodes, makeCard, removeItems, updateEdge, updateNode } from "./ops";
import { HISTORY_LIMIT, resetBoardDocs, useBoardDocs } from "./store";
import { installMemoryBoards, type BoardsHarness } from "./testFiles";

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Plain = { nodes: Record<string, unknown>[]; edges: Record<string, unknown>[] };

/** The reference: mutable arrays, history as deep copies. */
class Model {
  doc: Plain = { nodes: [], edges: [] };
  past: Plain[] = [];
  future: Plain[] = [];
  private snap = (): Plain => JSON.parse(JSON.stringify(this.doc));
  record(): void {
    this.past.push(this.snap());
    if (this.past.length > HISTORY_LIMIT) this.past.shift();
    this.future = [];
  }
  undo(): void {
    const prev = this.past.pop();
    if (!prev) return;
    this.future.unshift(this.snap());
    if (this.future.length > HISTORY_LIMIT) this.future.pop();
    this.doc = prev;
  }
  redo(): void {
    const next = this.future.shift();
    if (!next) return;
    this.past.push(this.snap());
    if (this.past.length > HISTORY_LIMIT) this.past.shift();
    this.doc = next;
  }
}

const ROOT = "/p";
const REL = "r.canvas";
const KEY = `${ROOT}//${REL}`;
const plain = (doc: BoardDoc): Plain => JSON.parse(serializeBoard(doc));

let h: BoardsHarness;
beforeEach(() => {
  vi.useFakeTimers();
  h = installMemoryBoards({ [REL]: "" });
});
afterEach(() => {
  resetBoardDocs();
  resetBoardsEnv();
  vi.useRealTimers();
});

async function runSeed(seed: number, steps: number): Promise<void> {
  const rand = mulberry32(seed);
  const pick = <T>(list: T[]): T | undefined => (list.length ? list[Math.floor(rand() * list.length)] : undefined);
  const store = useBoardDocs.getState();
  await store.open(KEY);
  const model = new Model();
  let counter = 0;
  for (let step = 0; step < steps; step++) {
    const r = rand();
    const ids = model.doc.nodes.map((n) => n.id as string);
    if (r < 0.25) {
      const type = rand() < 0.2 ? "group" : "text";
      const card = makeCard(type, { x: Math.floor(rand() * 1000), y: Math.floor(rand() * 1000) }, type === "text" ? { text: `t${counter}` } : {}, `n${counter++}`);
      store.apply(KEY, (d) => addNodes(d, [card]));
      model.record();
      const copy = JSON.parse(JSON.stringify(card));
      if (type === "group") model.doc.nodes.unshift(copy);
      else model.doc.nodes.push(copy);
    } else if (r < 0.45) {
      const id = pick(ids);
      if (!id) continue;
      const x = Math.floor(rand() * 1000);
      const changes = store.apply(KEY, (d) => updateNode(d, id, { x }));
      expect(changes).toBe(true);
      const node = model.doc.nodes.find((n) => n.id === id)!;
      if (node.x !== x) {
        model.record();
        node.x = x;
      }
    } else if (r < 0.55) {
      const id = pick(ids);
      if (!id) continue;
      const color = rand() < 0.3 ? undefined : String(1 + Math.floor(rand() * 6));
      store.apply(KEY, (d) => updateNode(d, id, { color }));
      const node = model.doc.nodes.find((n) => n.id === id)!;
      if (node.color !== color) {
        model.record();
        if (color === undefined) delete node.color;
        else node.color = color;
      }
    } else if (r < 0.65) {
      const id = pick(ids);
      if (!id) continue;
      store.apply(KEY, (d) => removeItems(d, [id]));
      model.record();
      model.doc.nodes = model.doc.nodes.filter((n) => n.id !== id);
      model.doc.edges = model.doc.edges.filter((e) => e.fromNode !== id && e.toNode !== id);
    } else if (r < 0.78) {
      const from = pick(ids);
      const to = pick(ids);
      if (!from || !to || from === to) continue;
      const id = `e${counter++}`;
      store.apply(KEY, (d) => addEdge(d, from, to, { id }).doc);
      model.record();
      model.doc.edges.push({ id, fromNode: from, toNode: to });
    } else if (r < 0.83) {
      const edge = pick(model.doc.edges);
      if (!edge) continue;
      const label = `l${counter++}`;
      store.apply(KEY, (d) => updateEdge(d, edge.id as string, { label }));
      model.record();
      edge.label = label;
    } else if (r < 0.93) {
      store.undo(KEY);
      model.undo();
    } else if (r < 0.97) {
      store.redo(KEY);
      model.redo();
    } else {
      await vi.advanceTimersByTimeAsync(500);
    }
    const entry = useBoardDocs.getState().docs[KEY];
    expect(plain(entry.data), `seed ${seed}, step ${step}`).toEqual(model.doc);
    expect(entry.past.length).toBe(model.past.length);
    expect(entry.future.length).toBe(model.future.length);
  }
  await useBoardDocs.getState().flush(KEY);
  expect(parseBoard(h.fs.files.get(REL)!)).toEqual(parseBoard(serializeBoard(useBoardDocs.getState().docs[KEY].data)));
  expect(JSON.parse(h.fs.files.get(REL)!)).toEqual(model.doc);
}

describe("seeded random operations against a plain model", () => {
  // Seeds that once showed a difference stay here as regressions.
  const REGRESSION_SEEDS: number[] = [];
  const SEEDS = [1, 2, 3, 42, 1337, 20260, 99991, ...REGRESSION_SEEDS];

  it.each(SEEDS)("seed %i", async (seed) => {
    await runSeed(seed, 400);
  });
});
