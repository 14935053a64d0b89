import { beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend, type MemoryBackend } from "../../shell/preview";
import { useUi } from "../../shell/stores/ui";
import { boardKey, serializeBoard, type BoardNode } from "..";
import { installMemoryBoards } from "../testFiles";
import { useBoardDocs } from "../store";
import { followPageLink } from "./PrototypeCard";

const ROOT = "/proj";
const KEY = boardKey(ROOT, "b.canvas");
const mem: MemoryBackend = createMemoryBackend({}, { label: "page-link" });
setPreviewFactory(() => mem);

const page: BoardNode = { id: "p", type: "file", file: "site/index.html", x: 0, y: 0, width: 400, height: 300 } as BoardNode;
const cards = () => useBoardDocs.getState().docs[KEY]?.data.nodes ?? [];

beforeEach(async () => {
  useBoardDocs.setState({ docs: {} } as never);
  useUi.setState({ toasts: [] });
  installMemoryBoards({ "b.canvas": serializeBoard({ nodes: [page], edges: [] } as never) });
  await useBoardDocs.getState().open(KEY);
});

describe("a link from a prototype page to a page without a card", () => {
  it("offers the page, and adding it places a file card on a free spot clear of the linking card", () => {
    followPageLink(KEY, "site/index.html", "about.html");
    const last = useUi.getState().toasts.at(-1);
    expect([last?.message, last?.action?.label]).toEqual(["Link to about.html", "Add to board"]);
    last!.action!.run();
    const added = cards().find((n) => n.file === "site/about.html")!;
    expect(added).toBeTruthy();
    // Not the old fixed point beside the linking card.
    expect({ x: added.x, y: added.y }).not.toEqual({ x: page.x + page.width + 240, y: page.y + 150 });
    const overlaps = added.x < page.x + page.width && page.x < added.x + added.width && added.y < page.y + page.height && page.y < added.y + added.height;
    expect(overlaps).toBe(false);
  });
});
