// The agent's board.open answers once the board has loaded or failed: a board the view shows as
// "Can't open this board" is a failed call carrying the view's reason, never a success.
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { ACTION_CODES, ActionError } from "../../shell/commands/actionErrors";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { boardsArea } from "../area";
import { boardKey } from "../doc";
import { useBoardDocs } from "../store";
import { boardViewActions } from "./actions";
import { takeReveal } from "./camera";
import { resetBoardPanes, useBoardPanes } from "./paneStore";

provideWindowWorkspaces();

const GOOD = '{"nodes":[{"id":"a","type":"text","text":"hi","x":0,"y":0,"width":200,"height":60}],"edges":[]}';
const mem = createMemoryBackend({}, { label: "board-open" });
setPreviewFactory(() => mem);

const open = (args: Record<string, unknown>) => boardViewActions().find((a) => a.id === "board.open")!.run(args, {} as never);

let n = 0;
let root = "";

beforeAll(() => {
  resetProjects();
  boardsArea.install();
});

beforeEach(async () => {
  n += 1;
  root = `/open${n}`;
  await mem.writeText(root, "good.canvas", GOOD);
  await mem.writeText(root, "broken.canvas", '{"nodes": [');
  await mem.writeText(root, "list.canvas", "[1, 2]");
  resetBoardPanes();
  freshStage();
  await useProjects.getState().addProject(root);
});

async function failure(args: Record<string, unknown>): Promise<ActionError> {
  const got = await Promise.resolve(open(args)).then(
    () => null,
    (e: unknown) => e,
  );
  expect(got).toBeInstanceOf(ActionError);
  return got as ActionError;
}

describe("board.open", () => {
  it.each([
    { name: "a file that is not JSON", board: "broken.canvas" },
    { name: "JSON that is no board object", board: "list.canvas" },
  ])("$name: fails with the reason the view shows", async ({ board }) => {
    const e = await failure({ root, board });
    expect(e.code).toBe(ACTION_CODES.FAILED);
    // The window's first board loads the boards wiring, whose own open of the document may come
    // after the answer and read the file once more: it settles on the same failure.
    await vi.waitFor(() => expect(useBoardDocs.getState().docs[boardKey(root, board)]?.status).toBe("error"));
    const entry = useBoardDocs.getState().docs[boardKey(root, board)]!;
    expect(entry.error).toBeTruthy();
    expect(e.message).toBe(`can't open the board ${board}: ${entry.error}`);
    // The view was still pointed at it: the user sees the same failure with its "Try again".
    expect(useBoardPanes.getState().panes.boards).toMatchObject({ root, board });
  });

  it("answers as before once a good board has loaded, and a mended board opens on the next call", async () => {
    await expect(Promise.resolve(open({ root, board: "good.canvas" }))).resolves.toEqual({ root, board: "good.canvas" });
    expect(useBoardDocs.getState().docs[boardKey(root, "good.canvas")]?.status).toBe("ready");

    await failure({ root, board: "broken.canvas" });
    await mem.writeText(root, "broken.canvas", GOOD);
    await expect(Promise.resolve(open({ root, board: "broken.canvas" }))).resolves.toEqual({ root, board: "broken.canvas" });
    expect(useBoardDocs.getState().docs[boardKey(root, "broken.canvas")]?.status).toBe("ready");
  });

  it("with ids: a failure leaves no reveal waiting for a board that never draws", async () => {
    await failure({ root, board: "broken.canvas", ids: ["a"] });
    expect(takeReveal("boards", boardKey(root, "broken.canvas"))).toBeUndefined();
    // A good board not drawn yet keeps its pending reveal for when it is.
    await expect(Promise.resolve(open({ root, board: "good.canvas", ids: ["a"] }))).resolves.toEqual({ root, board: "good.canvas", reveal: "pending" });
    expect(takeReveal("boards", boardKey(root, "good.canvas"))).toEqual(["a"]);
  });
});
