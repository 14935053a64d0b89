import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import FileEditor from "./FileEditor";
import type { ViewerMode } from "../registry";

const PAGE = '<html>\n<body>\n<p class="x">hi</p>\n</body></html>';
const mem = createMemoryBackend({ "notes/a.md": "# a\n", "notes/b.md": "# b\n", "notes/page.html": PAGE }, { label: "main" });
setPreviewFactory(() => mem);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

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

describe("a pick in the preview", () => {
  // The split layout measures its box; the test page has no layout, so the box says its width.
  function laidOut(width: number) {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: () => void) {}
        observe() {
          queueMicrotask(this.report);
        }
        disconnect() {}
      },
    );
    const real = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth")!;
    Object.defineProperty(HTMLElement.prototype, "clientWidth", {
      configurable: true,
      get(this: HTMLElement) {
        return this.dataset.testid === "split-layout" ? width : real.get!.call(this);
      },
    });
    return () => Object.defineProperty(HTMLElement.prototype, "clientWidth", real);
  }

  function Editor({ start, modes }: { start: ViewerMode; modes: ViewerMode[] }) {
    const [mode, setMode] = useState(start);
    return (
      <FileEditor
        root="/home/me/notes"
        path="notes/page.html"
        language="html"
        onStatus={() => {}}
        onClose={() => {}}
        active={() => true}
        mode={mode}
        onMode={(m) => {
          modes.push(m);
          setMode(m);
        }}
        preview={(_text, source) => (
          <button type="button" data-caret={source.caret ?? ""} onClick={() => source.select(PAGE.indexOf("<p"))}>
            pick
          </button>
        )}
      />
    );
  }

  it.each([
    ["a narrow preview switches to split and shows the Source tab", "preview" as const, 400, ["split"]],
    ["a narrow split turns from its Preview tab to Source", "split" as const, 400, []],
    ["a wide split selects beside the preview", "split" as const, 900, []],
    ["a wide preview switches to split", "preview" as const, 900, ["split"]],
  ])("%s, then selects the start tag in the focused source", async (_what, start, width, wantModes) => {
    const restore = laidOut(width);
    try {
      const modes: ViewerMode[] = [];
      render(<Editor start={start} modes={modes} />);
      fireEvent.click(await screen.findByRole("button", { name: "pick" }));
      const area = await screen.findByTestId<HTMLTextAreaElement>("text-editor");
      await waitFor(() => expect(document.activeElement).toBe(area));
      expect(modes).toEqual(wantModes);
      expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe('<p class="x">');
      if (width < 640) {
        expect(screen.getByRole("tab", { name: "Source" }).getAttribute("aria-selected")).toBe("true");
        expect(screen.queryByRole("button", { name: "pick" })).toBeNull();
      } else expect(screen.getByRole("button", { name: "pick" })).toBeTruthy();
    } finally {
      restore();
    }
  });

  it("hears the caret of a source shown by the narrow split's Source tab", async () => {
    const restore = laidOut(400);
    try {
      render(<Editor start="split" modes={[]} />);
      await screen.findByRole("button", { name: "pick" });
      fireEvent.click(screen.getByRole("tab", { name: "Source" }));
      const area = await screen.findByTestId<HTMLTextAreaElement>("text-editor");
      area.setSelectionRange(7, 7);
      fireEvent.click(area);
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      fireEvent.click(screen.getByRole("tab", { name: "Preview" }));
      expect(screen.getByRole("button", { name: "pick" }).getAttribute("data-caret")).toBe("7");
    } finally {
      restore();
    }
  });
});

describe("what a preview keeps for its editor", () => {
  it("outlasts a trip to the source, and is the editor's own", async () => {
    const seen: Map<string, unknown>[] = [];
    const at = (path: string, mode: ViewerMode) => (
      <FileEditor
        root="/home/me/notes"
        path={path}
        language="html"
        onStatus={() => {}}
        onClose={() => {}}
        active={() => true}
        mode={mode}
        preview={(_text, source) => {
          seen.push(source.kept);
          return <p>preview</p>;
        }}
      />
    );
    const view = render(at("notes/page.html", "preview"));
    await screen.findByText("preview");
    seen.at(-1)!.set("device", "mobile");
    view.rerender(at("notes/page.html", "source"));
    await screen.findByTestId("text-editor");
    view.rerender(at("notes/page.html", "preview"));
    await screen.findByText("preview");
    expect(seen.at(-1)!.get("device")).toBe("mobile");
    view.rerender(at("notes/a.md", "preview"));
    await waitFor(() => expect(seen.at(-1)!.has("device")).toBe(false));
  });
});
