import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import HtmlPreview, { PREVIEW_DEBOUNCE_MS } from "./HtmlPreview";

// The frame itself needs the prototype scheme of the desktop shell; what matters here is the
// page the preview hands it.
const shown: string[] = [];
vi.mock("./PrototypeFrame", async (real) => ({
  ...(await real<typeof import("./PrototypeFrame")>()),
  default: ({ html }: { html: string }) => {
    shown.push(html);
    return <div data-testid="frame" />;
  },
}));

setPreviewFactory(() => createMemoryBackend({}));

afterEach(() => {
  cleanup();
  shown.length = 0;
  vi.useRealTimers();
});

const pick = (label: string) => {
  const group = screen.getByRole("radiogroup", { name: "Preview theme" });
  fireEvent.click([...group.querySelectorAll("button")].find((b) => b.textContent === label)!);
};

describe("the preview's theme", () => {
  it.each([
    ["a plain page is shown unchanged", "<!doctype html><html><head><title>p</title></head><body><p>plain</p></body></html>", false],
    ["a page with a dark media rule gets the theme script", "<!doctype html><html><head><style>@media (prefers-color-scheme: dark){body{background:#000}}</style></head><body></body></html>", true],
    ["a page marked dark on its root gets the theme script", '<!doctype html><html class="dark"><head></head><body></body></html>', true],
  ])("%s", async (_, page, themed) => {
    render(<HtmlPreview root="/p" path="a.html" draft={page} />);
    for (const label of ["Dark", "Light"]) {
      pick(label);
      const scheme = label.toLowerCase();
      await waitFor(() => expect(shown.length).toBeGreaterThan(0));
      await waitFor(() => {
        const last = shown[shown.length - 1]!;
        if (themed) expect(last).toContain(`<meta name="color-scheme" content="${scheme}"><script data-kivo-theme>`);
        else {
          expect(last).not.toContain("data-kivo-theme");
          expect(last).not.toContain('name="color-scheme"');
        }
      });
    }
  });
});

describe("a token of the page committed just after typing", () => {
  it("changes the text as it is now, keeping what was typed since the preview settled", async () => {
    const first = "<html><head><style>:root { --accent: #111111; }</style></head><body><p>one</p></body></html>";
    const typed = first.replace("<p>one</p>", "<p>one</p><p>two</p>");
    const setDraft = vi.fn();
    const view = render(<HtmlPreview root="/p" path="a.html" draft={first} setDraft={setDraft} />);
    fireEvent.click(screen.getByTitle("Design tokens"));
    const field = await screen.findByRole("textbox", { name: "--accent" });
    // Typing in the source; the preview has not settled on it yet.
    vi.useFakeTimers();
    view.rerender(<HtmlPreview root="/p" path="a.html" draft={typed} setDraft={setDraft} />);
    act(() => vi.advanceTimersByTime(PREVIEW_DEBOUNCE_MS / 3));
    fireEvent.change(field, { target: { value: "#222222" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(setDraft).toHaveBeenCalledTimes(1);
    expect(setDraft).toHaveBeenLastCalledWith(typed.replace("#111111", "#222222"));
  });
});

describe("a token of the page without an editor of its text", () => {
  it("goes back to its value rather than reading as saved", async () => {
    const page = "<html><head><style>:root { --accent: #111111; }</style></head><body></body></html>";
    render(<HtmlPreview root="/p" path="a.html" draft={page} />);
    fireEvent.click(screen.getByTitle("Design tokens"));
    const field = await screen.findByRole<HTMLInputElement>("textbox", { name: "--accent" });
    fireEvent.change(field, { target: { value: "#222222" } });
    expect(field.value).toBe("#222222");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(field.value).toBe("#111111"));
  });
});
