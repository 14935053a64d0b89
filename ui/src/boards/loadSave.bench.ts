// Load and save of a board with 5,000 cards and 5,000 edges, against
// JSON.parse + JSON.stringify of the same file in the same run. Prints the
// ratio (goal: at most 3×). Run: cd ui && npx vitest bench --run src/boards
import { bench, describe } from "vitest";
import { parseBoard, serializeBoard } from "./doc";
import { bigBoardText, measureLoadSave } from "./benchData";

const text = bigBoardText(5000, 5000);

describe("board load and save, 5,000 cards and 5,000 edges", () => {
  bench("parseBoard + serializeBoard", () => {
    serializeBoard(parseBoard(text));
  });
  bench("JSON.parse + JSON.stringify", () => {
    JSON.stringify(JSON.parse(text), null, 2);
  });
});

const { ours, baseline } = measureLoadSave(text, 30);
console.log(`boards load+save: ours ${ours.toFixed(2)} ms, JSON ${baseline.toFixed(2)} ms, ratio ${(ours / baseline).toFixed(2)}x (goal <= 3x)`);
