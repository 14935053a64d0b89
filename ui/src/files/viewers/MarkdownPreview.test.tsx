import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as markdown from "../render/markdown";
import MarkdownPreview from "./MarkdownPreview";

vi.mock("../render/markdown", async (real) => {
  const mod = await real<typeof import("../render/markdown")>();
  return { ...mod, renderMarkdownHtml: vi.fn(mod.renderMarkdownHtml) };
});

const rendered = vi.mocked(markdown.renderMarkdownHtml);

afterEach(() => {
  cleanup();
  rendered.mockClear();
});

describe("the Markdown preview", () => {
  // The views around the preview render again while the user scrolls or the status line
  // changes; a long document parsed anew each time froze the window for seconds.
  it("parses the document once while only its parents render again", async () => {
    const text = "First words.\n";
    const { container, rerender } = render(<MarkdownPreview content={text} root="/p" base="docs" />);
    await waitFor(() => expect(container.textContent).toContain("First words"));
    const once = rendered.mock.calls.length;
    expect(once).toBeGreaterThan(0);
    for (let i = 0; i < 3; i++) rerender(<MarkdownPreview content={text} root="/p" base="docs" />);
    expect(rendered.mock.calls.length).toBe(once);

    rerender(<MarkdownPreview content={"Second plan.\n"} root="/p" base="docs" />);
    await waitFor(() => expect(container.textContent).toContain("Second plan"));
    expect(rendered.mock.calls.length).toBeGreaterThan(once);
  });
});
