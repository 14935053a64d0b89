// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as markdown from "../render/markdown";
import { provide, resetSlots } from "../../shell/slots";
import { resetSettingsForTests } from "../../shell/stores/settings";
import { ScrollCoordinator, SOURCE_TOKEN } from "../../shell/stage/views/scrollSync";
import MarkdownPreview from "./MarkdownPreview";

vi.mock("../render/markdown", async (real) => {
  const mod = await real<typeof import("../render/markdown")>();
  return { ...mod, renderMarkdownParts: vi.fn(mod.renderMarkdownParts) };
});

const rendered = vi.mocked(markdown.renderMarkdownParts);

let opener: ReturnType<typeof vi.fn>;
beforeEach(() => {
  resetSlots();
  resetSettingsForTests();
  opener = vi.fn(async () => {});
  provide("browserOpener", opener as never);
});

afterEach(() => {
  cleanup();
  rendered.mockClear();
});

/** The preview once its text is rendered (not the text as written while its turn comes). */
async function shown() {
  return waitFor(() => {
    const box = screen.getByTestId("rich-markdown");
    expect(box.hasAttribute("data-pending")).toBe(false);
    return box;
  });
}

describe("the Markdown preview", () => {
  // The views around the preview render again while the user scrolls or the status line
  // changes; a long document parsed anew each time froze the window for seconds.
  it("parses the document once while only its parents render again", async () => {
    const text = "First words.\n";
    const { container, rerender } = render(<MarkdownPreview content={text} root="/p" base="docs" />);
    await waitFor(() => expect(container.textContent).toContain("First words"));
    await shown();
    const once = rendered.mock.calls.length;
    expect(once).toBeGreaterThan(0);
    for (let i = 0; i < 3; i++) rerender(<MarkdownPreview content={text} root="/p" base="docs" />);
    expect(rendered.mock.calls.length).toBe(once);

    rerender(<MarkdownPreview content={"Second plan.\n"} root="/p" base="docs" />);
    await waitFor(() => expect(container.textContent).toContain("Second plan"));
    expect(rendered.mock.calls.length).toBeGreaterThan(once);
  });

  it("shows fenced code as the interface's code block and a Mermaid fence as a diagram, with images from the file's folder", async () => {
    render(<MarkdownPreview content={"# Plan\n\n![map](img/map.png)\n\n```ts\nconst a = 1;\n```\n\n```mermaid\ngraph TD; A-->B\n```\n"} root="/p" base="docs" />);
    const box = await shown();
    const code = screen.getByTestId("code-block");
    expect(code.dataset.lang).toBe("typescript");
    expect(code.textContent).toContain("const a = 1;");
    expect(screen.getByTestId("code-copy-btn")).toBeTruthy();
    expect(box.querySelector("[data-testid^=mermaid-]")).not.toBeNull();
    expect(box.querySelector("img")!.getAttribute("src")).toBe(markdown.projectAssetUrl("/p", "docs/img/map.png"));
    expect(box.querySelector("[data-source-line]")).toBeNull();
  });

  it("marks its blocks with the page's source lines while it scrolls with the source", async () => {
    render(<MarkdownPreview content={"# Title\n\ntext\n\n```js\nlet a\n```\n"} root="/p" base="" scrollSync={new ScrollCoordinator()} />);
    const box = await shown();
    const lines = [...box.querySelectorAll("[data-source-line]")].map((el) => el.getAttribute("data-source-line"));
    expect(lines).toEqual(expect.arrayContaining([`${SOURCE_TOKEN}:0`, `${SOURCE_TOKEN}:2`, `${SOURCE_TOKEN}:4`]));
    expect(screen.getByTestId("code-block").parentElement!.getAttribute("data-source-line")).toBe(`${SOURCE_TOKEN}:4`);
  });

  it("scrolls to a place in the document for an in-page link and opens a web link through the link opener", async () => {
    render(<MarkdownPreview content={'[down](#far%20end) [site](https://example.org/a)\n\n<p id="far end">end</p>\n'} root="/p" base="" />);
    await shown();
    const target = screen.getByText("end");
    const scrolled = vi.fn();
    target.scrollIntoView = scrolled;
    const inPage = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByText("down").dispatchEvent(inPage);
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(inPage.defaultPrevented).toBe(true);
    expect(opener).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("site"));
    await vi.waitFor(() => expect(opener).toHaveBeenCalledWith("https://example.org/a", "builtin", undefined, "markdown"));
    expect(scrolled).toHaveBeenCalledTimes(1);
  });
});
