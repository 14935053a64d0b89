// @vitest-environment jsdom
// The pull-request preview with the real renderer and sanitiser (the sanitiser needs a full DOM).
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { loadMarkdown } from "../../files";
import { MarkdownPreview } from "./Markdown";

beforeAll(async () => {
  await loadMarkdown();
});
afterEach(cleanup);

describe("a pull request's text as the preview shows it", () => {
  it.each([
    ["a single line end is a break", "one\ntwo", "<p>one<br>two</p>", "onetwo"],
    ["inline HTML is its text", "<b>bold</b> and <img src=x onerror=alert(1)>", "<p>&lt;b&gt;bold&lt;/b&gt; and &lt;img src=x onerror=alert(1)&gt;</p>",
      "<b>bold</b> and <img src=x onerror=alert(1)>"],
    ["a block of HTML is its text", "<details><summary>s</summary>x</details>", "<p>&lt;details&gt;&lt;summary&gt;s&lt;/summary&gt;x&lt;/details&gt;</p>",
      "<details><summary>s</summary>x</details>"],
  ])("%s", async (_name, text, html, shown) => {
    const { container } = render(<MarkdownPreview text={text} />);
    const body = () => container.querySelector("[data-pr-body]")!;
    await waitFor(() => expect(body().innerHTML.trim()).toBe(html));
    expect(body().textContent!.trim()).toBe(shown);
    expect(body().querySelector("b, img, details, summary")).toBeNull();
  });
});
