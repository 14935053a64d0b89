// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { loadMarkdown } from "./markdown";
import { SOURCE_TOKEN } from "../../shell/stage/views/scrollSync";
import { RichMarkdown } from "./RichMarkdown";

beforeAll(async () => {
  await loadMarkdown();
});
afterEach(() => cleanup());

const TEXT = "# Title\n\n- one\n- two\n\n```js\nlet a = 1\n```\n";

describe("rendered Markdown with source lines", () => {
  it("wraps each part in an element with its line and marks the blocks and list items inside", async () => {
    render(<RichMarkdown content={TEXT} root="/p" sourceLines />);
    const box = await waitFor(() => {
      const el = screen.getByTestId("rich-markdown");
      expect(el.hasAttribute("data-pending")).toBe(false);
      return el;
    });
    const code = screen.getByTestId("code-block");
    expect(code.parentElement!.getAttribute("data-source-line")).toBe(`${SOURCE_TOKEN}:5`);
    expect(box.querySelector("li:nth-child(2)")!.getAttribute("data-source-line")).toBe(`${SOURCE_TOKEN}:3`);
    expect(box.firstElementChild!.getAttribute("data-source-line")).toBe(`${SOURCE_TOKEN}:0`);
  });

  it("carries no marks by default, the code block a direct part", async () => {
    render(<RichMarkdown content={TEXT} root="/p" />);
    const box = await waitFor(() => {
      const el = screen.getByTestId("rich-markdown");
      expect(el.hasAttribute("data-pending")).toBe(false);
      return el;
    });
    expect(box.querySelector("[data-source-line]")).toBeNull();
    expect(screen.getByTestId("code-block").parentElement).toBe(box);
  });
});
