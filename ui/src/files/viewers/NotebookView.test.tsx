// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { loadMarkdown, projectAssetUrl } from "../render/markdown";
import NotebookView from "./NotebookView";

beforeAll(async () => {
  await loadMarkdown();
});
afterEach(() => cleanup());

const notebook = JSON.stringify({
  nbformat: 4,
  metadata: { language_info: { name: "python" } },
  cells: [
    {
      cell_type: "markdown",
      source: ["# Analysis\n", "\n", "![plot](fig/plot.png) ![tracker](https://tracker.example/p.png)\n", "\n", "```sql\nselect 1;\n```\n"],
    },
    { cell_type: "code", execution_count: 1, source: "print(1)", outputs: [{ output_type: "display_data", data: { "text/markdown": "**bold** ![far](https://tracker.example/o.png)" } }] },
  ],
});

describe("a notebook's Markdown", () => {
  it("goes through the interface's renderer: fenced code as a code block, project images from the notebook's folder, no remote image", async () => {
    const { container } = render(<NotebookView text={notebook} root="/p" path="work/analysis.ipynb" />);
    const [cell, output] = await waitFor(() => {
      const views = screen.getAllByTestId("rich-markdown");
      expect(views).toHaveLength(2);
      for (const v of views) expect(v.hasAttribute("data-pending")).toBe(false);
      return views;
    });
    expect(cell.querySelector("h1")!.textContent).toBe("Analysis");
    const fenced = cell.querySelector<HTMLElement>("[data-testid=code-block]")!;
    expect(fenced.dataset.lang).toBe("sql");
    expect(fenced.textContent).toContain("select 1;");
    expect([...cell.querySelectorAll("img[src]")].map((i) => i.getAttribute("src"))).toEqual([projectAssetUrl("/p", "work/fig/plot.png")]);
    expect(output.querySelector("strong")!.textContent).toBe("bold");
    expect(container.innerHTML).not.toContain("tracker.example");
  });

  it("shows a code cell's source as the bare code block in the notebook's language, without a copy button", async () => {
    render(<NotebookView text={notebook} root="/p" path="analysis.ipynb" />);
    const source = await waitFor(() => screen.getAllByTestId("code-block").find((b) => b.dataset.lang === "python")!);
    expect(source.textContent).toContain("print(1)");
    expect(source.closest("[data-cell=code]")).not.toBeNull();
    expect(source.querySelector("[data-testid=code-copy-btn]")).toBeNull();
  });
});
