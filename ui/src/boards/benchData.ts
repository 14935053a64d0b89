// Inputs and the timing loop of the board load-and-save benchmark.
import { parseBoard, serializeBoard } from "./doc";

/** A board in the written form with the given numbers of cards and edges. */
export function bigBoardText(cards: number, edges: number): string {
  const nodes = [];
  for (let i = 0; i < cards; i++) {
    const kind = i % 4;
    const base = { id: `n${i.toString(16).padStart(12, "0")}`, x: (i % 100) * 320 - 16000.5, y: Math.floor(i / 100) * 240, width: 260, height: 140 };
    if (kind === 0) nodes.push({ ...base, type: "text", text: `### Card ${i}\nSome notes about café ${i} and a [link](https://example.com/${i}).` });
    else if (kind === 1) nodes.push({ ...base, type: "file", file: `docs/file-${i}.md`, color: "3" });
    else if (kind === 2) nodes.push({ ...base, type: "link", url: `https://example.com/page/${i}` });
    else nodes.push({ ...base, type: "group", label: `Group ${i}`, color: "#22c8c2" });
  }
  const list = [];
  for (let i = 0; i < edges; i++) {
    list.push({ id: `e${i}`, fromNode: nodes[i % cards].id, fromSide: "right", toNode: nodes[(i * 7 + 1) % cards].id, toSide: "left", label: i % 3 ? undefined : `edge ${i}` });
  }
  return JSON.stringify({ nodes, edges: list }, null, 2) + "\n";
}

function timeOf(fn: () => void, rounds: number): number {
  for (let i = 0; i < 3; i++) fn();
  const start = performance.now();
  for (let i = 0; i < rounds; i++) fn();
  return (performance.now() - start) / rounds;
}

/** Milliseconds per load and save: ours, and JSON.parse + JSON.stringify. */
export function measureLoadSave(text: string, rounds: number): { ours: number; baseline: number } {
  if (serializeBoard(parseBoard(text)) !== text) throw new Error("round trip changed the board");
  const baseline = timeOf(() => void JSON.stringify(JSON.parse(text), null, 2), rounds);
  const ours = timeOf(() => void serializeBoard(parseBoard(text)), rounds);
  return { ours, baseline };
}
