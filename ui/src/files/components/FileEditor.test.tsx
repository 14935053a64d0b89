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

  it.each([
    ["a field", "textbox" as const, <input aria-label="New name" />],
    ["an open menu", "menuitem" as const, <div role="menu"><button role="menuitem">Rename…</button></div>],
  ])("stays in %s the user went to before the text arrived", async (_what, role, other) => {
    render(
      <>
        {other}
        {editor("notes/b.md")}
      </>,
    );
    const field = screen.getByRole(role);
    field.focus();
    await screen.findByTestId("text-editor");
    await new Promise((r) => setTimeout(r, 20));
    expect(document.activeElement).toBe(field);
  });
});
