import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { pageTools, type ReaderArticle } from "./pagetools";
import { ReaderView } from "./ReaderView";

// The renderer's own output is tested with it; here a link must simply be there to click.
vi.mock("../files", async (original) => ({
  ...(await original<typeof import("../files")>()),
  renderMarkdownHtml: (md: string) => md.replace(/\[([^\]]*)\]\(([^)]*)\)/g, '<a href="$2">$1</a>'),
}));

const article = (text: string, title = ""): ReaderArticle => ({ url: "https://a.test/", title, mode: "article", text, truncated: false }) as ReaderArticle;
const tab = { id: "t1", url: "https://a.test/", loading: false };

describe("the reader view", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("asks for the pictures of the article's own text, again for every new article", async () => {
    // The title goes into the heading of the Markdown, yet it is no part of the article's text.
    const first = article("![a](https://a.test/one.png) and ![b](data:image/png;base64,AA)", "![t](https://a.test/title.png)");
    const answers = [first, article(first.text, first.title)];
    vi.spyOn(pageTools, "reader").mockImplementation(() => Promise.resolve(answers.shift()!));
    const images = vi.spyOn(pageTools, "readerImages").mockResolvedValue({});
    const view = render(<ReaderView tab={tab} onOpen={() => undefined} onClose={() => undefined} />);
    await waitFor(() => expect(images).toHaveBeenCalledTimes(1));
    expect(images.mock.calls[0]).toEqual(["t1", ["https://a.test/one.png"]]);
    // A reload answers an article of the same words: it is a new article all the same.
    view.rerender(<ReaderView tab={{ ...tab, loading: true }} onOpen={() => undefined} onClose={() => undefined} />);
    view.rerender(<ReaderView tab={tab} onOpen={() => undefined} onClose={() => undefined} />);
    await waitFor(() => expect(images).toHaveBeenCalledTimes(2));
    expect(images.mock.calls[1]).toEqual(["t1", ["https://a.test/one.png"]]);
  });

  it.each([
    ["the main button", 0, "click", [["https://b.test/x", false]]],
    ["the middle button", 1, "auxclick", [["https://b.test/x", true]]],
  ] as const)("takes a link's click with %s before the article sees it", async (_name, button, type, want) => {
    vi.spyOn(pageTools, "reader").mockResolvedValue(article("see [the link](https://b.test/x)"));
    vi.spyOn(pageTools, "readerImages").mockResolvedValue({});
    const opened: [string, boolean][] = [];
    const view = render(<ReaderView tab={tab} onOpen={(url, newTab) => void opened.push([url, newTab])} onClose={() => undefined} />);
    const link = await waitFor(() => {
      const a = view.container.querySelector<HTMLAnchorElement>("article a[href]");
      expect(a).not.toBeNull();
      return a!;
    });
    const reached = vi.fn();
    view.container.querySelector("article")!.addEventListener(type, reached);
    link.addEventListener(type, reached);
    const e = new MouseEvent(type, { bubbles: true, cancelable: true, button });
    act(() => void link.dispatchEvent(e));
    expect(opened).toEqual(want);
    expect(reached).not.toHaveBeenCalled();
    expect(e.defaultPrevented).toBe(true);
  });
});
