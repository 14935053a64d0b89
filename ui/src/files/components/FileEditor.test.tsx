import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import FileEditor from "./FileEditor";

const mem = createMemoryBackend({ "notes/a.md": "# a\n", "notes/b.md": "# b\n" }, { label: "main" });
setPreviewFactory(() => mem);
afterEach(() => cleanup());

function editor(path: string) {
  return <FileEditor root="/home/me/notes" path={path} language="markdown" onStatus={() => {}} onClose={() => {}} active={() => true} />;
}

describe("the caret when a file's text arrives", () => {
  it("goes into the editor when nothing else takes typing", async () => {
    render(editor("notes/a.md"));
    const area = await screen.findByTestId("text-editor");
    await waitFor(() => expect(document.activeElement).toBe(area));
  });

  it("stays in a field the user went to before the text arrived", async () => {
    render(
      <>
        <input aria-label="New name" />
        {editor("notes/b.md")}
      </>,
    );
    const field = screen.getByRole("textbox", { name: "New name" });
    field.focus();
    await screen.findByTestId("text-editor");
    await new Promise((r) => setTimeout(r, 20));
    expect(document.activeElement).toBe(field);
  });
});
