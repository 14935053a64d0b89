import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import HtmlPreview from "./HtmlPreview";
import { PROTO_MSG, SHELL_MSG } from "./runtime";

// The real prototype frame, with the shell's part played here: the test answers "ready" for the
// shell, keeps the documents the frame sends it, and puts a page frame inside it as the shell does.

setPreviewFactory(() => createMemoryBackend({}));
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const PLAIN = "<!doctype html><html><head><title>p</title></head><body><p>plain</p></body></html>";

async function mountShell(kept?: Map<string, unknown>, preview: ReactElement = <HtmlPreview root="/p" path="a.html" draft={PLAIN} kept={kept} />) {
  const view = render(preview);
  const frame = (await screen.findByTestId("prototype-frame")) as HTMLIFrameElement;
  const shell = frame.contentWindow!;
  const docs: { rev: number; html: string; scheme: string }[] = [];
  shell.postMessage = ((m: { type?: string; rev: number; html: string; scheme: string }) => {
    if (m?.type === SHELL_MSG.doc) docs.push(m);
  }) as typeof shell.postMessage;
  // The page frame the shell would hold (the test document cannot load frames inside frames).
  const holder = document.createElement("iframe");
  holder.srcdoc = "<p>page</p>";
  document.body.appendChild(holder);
  const page = holder.contentWindow;
  expect(page).not.toBeNull();
  Object.defineProperty(shell, "length", { configurable: true, value: 1 });
  Object.defineProperty(shell, 0, { configurable: true, value: page });
  act(() => {
    window.dispatchEvent(new MessageEvent("message", { source: shell, data: { type: SHELL_MSG.ready, v: 1 } }));
  });
  await waitFor(() => expect(docs.length).toBeGreaterThan(0));
  const fromPage = (data: Record<string, unknown>) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { source: page, data }));
    });
  return { view, docs, fromPage };
}

const pickTheme = (label: string) => {
  const group = screen.getByRole("radiogroup", { name: "Preview theme" });
  fireEvent.click([...group.querySelectorAll("button")].find((b) => b.textContent === label)!);
};

describe("the preview's rebuilds", () => {
  it("sends a page without theme support again, in the new scheme, when the theme changes", async () => {
    const { docs } = await mountShell();
    for (const [label, scheme] of [["Dark", "dark"], ["Light", "light"], ["Dark", "dark"]] as const) {
      const before = docs.length;
      pickTheme(label);
      await waitFor(() => expect(docs.length).toBe(before + 1));
      const last = docs[docs.length - 1]!;
      expect(last.scheme).toBe(scheme);
      expect(last.rev).toBeGreaterThan(docs[before - 1]!.rev);
      expect(last.html).not.toContain("data-kivo-theme");
    }
  });

  it('clears the problem list when "Reload preview" rebuilds the same page', async () => {
    const { docs, fromPage } = await mountShell();
    fromPage({ type: PROTO_MSG.error, message: "boom" });
    expect(screen.getByTestId("proto-problems").textContent).toContain("1 problem · boom");
    const before = docs.length;
    fireEvent.click(screen.getByRole("button", { name: "Reload preview" }));
    await waitFor(() => expect(docs.length).toBe(before + 1));
    expect(docs[docs.length - 1]!.html).toBe(docs[before - 1]!.html);
    expect(screen.queryByTestId("proto-problems")).toBeNull();
    // The rebuilt page's own errors are listed again.
    fromPage({ type: PROTO_MSG.error, message: "again" });
    expect(screen.getByTestId("proto-problems").textContent).toContain("1 problem · again");
  });

  it("clears the problem list when the theme rebuilds the page", async () => {
    const { fromPage } = await mountShell();
    fromPage({ type: PROTO_MSG.error, message: "boom" });
    expect(screen.getByTestId("proto-problems")).toBeTruthy();
    pickTheme("Dark");
    await waitFor(() => expect(screen.queryByTestId("proto-problems")).toBeNull());
  });
});

describe("the preview's tools and pick, kept for its editor", () => {
  const toolsShown = () => ({
    device: screen.getByRole<HTMLSelectElement>("combobox", { name: "Device" }).value,
    theme: screen.getByRole("radio", { checked: true }).textContent,
    inspect: screen.getByRole("button", { name: "Inspect" }).getAttribute("aria-pressed"),
    tokens: screen.getByRole("button", { name: "Tokens" }).getAttribute("aria-pressed"),
    picked: screen.queryByTestId("proto-inspector")?.textContent?.includes("p#hero") ?? false,
  });

  it("come back as they were left when the preview is shown again, and a new editor starts afresh", async () => {
    const kept = new Map<string, unknown>();
    const { view, fromPage } = await mountShell(kept);
    fireEvent.click(screen.getByRole("button", { name: "Inspect" }));
    fromPage({ type: PROTO_MSG.pick, loc: null, tag: "p", id: "hero", classes: [], text: "plain", selector: "p", rect: { x: 0, y: 0, width: 10, height: 5 }, styles: {} });
    fireEvent.change(screen.getByRole("combobox", { name: "Device" }), { target: { value: "mobile" } });
    pickTheme("Dark");
    fireEvent.click(screen.getByRole("button", { name: "Tokens" }));
    fireEvent.click(screen.getByRole("button", { name: "Reload preview" }));
    const left = { device: "mobile", theme: "Dark", inspect: "true", tokens: "true", picked: true };
    expect(toolsShown()).toEqual(left);

    // Only the source shows for a while: the preview goes, and comes back.
    view.unmount();
    render(<HtmlPreview root="/p" path="a.html" draft={PLAIN} kept={kept} />);
    expect(toolsShown()).toEqual(left);
    expect(kept.get("reload")).toBe(1);
    cleanup();

    render(<HtmlPreview root="/p" path="a.html" draft={PLAIN} kept={new Map()} />);
    expect(toolsShown()).toEqual({ device: "responsive", theme: "Auto", inspect: "false", tokens: "false", picked: false });
  });

  it("keep a pick whose selection in the source hides the preview at once", async () => {
    const kept = new Map<string, unknown>();
    let show: (on: boolean) => void = () => {};
    function Editor() {
      const [shown, setShown] = useState(true);
      show = setShown;
      // A narrow split: selecting in the source turns to its tab, and the preview goes.
      return shown ? <HtmlPreview root="/p" path="a.html" draft={PLAIN} kept={kept} selectSource={() => setShown(false)} /> : <p>source</p>;
    }
    const { fromPage } = await mountShell(kept, <Editor />);
    fireEvent.click(screen.getByRole("button", { name: "Inspect" }));
    fromPage({ type: PROTO_MSG.pick, loc: 0, tag: "p", id: "hero", classes: [], text: "plain", selector: "p", rect: { x: 0, y: 0, width: 10, height: 5 }, styles: {} });
    expect(screen.getByText("source")).toBeTruthy();
    act(() => show(true));
    expect(toolsShown().picked).toBe(true);
    expect(screen.getByTestId("proto-inspector").textContent).toContain("Line 1 in a.html — selected in the source");
  });
});
