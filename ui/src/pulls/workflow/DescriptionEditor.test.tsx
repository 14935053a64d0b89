import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
let host = { key: "h/o/r#7", title: "Tabs", body: "Start" };
let threads: unknown[] | null = null;
let getAnswersNothing = false;
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "pr_get") return Promise.resolve(getAnswersNothing ? null : host);
    if (name === "pr_threads") return threads ? Promise.resolve(threads) : Promise.reject(new Error("network:down"));
    if (name === "pr_people_search") return Promise.resolve([{ login: "alma" }, { login: "alice" }]);
    if (name === "pr_issue_search") return Promise.resolve([{ number: 12, title: "Tabs break lists", state: "open", isPr: false }]);
    if (name === "pr_edit") {
      const edit = (args as { edit: { body?: string; baseBody?: string } }).edit;
      if (edit.baseBody !== undefined && edit.baseBody !== host.body)
        return Promise.reject(new Error("stale:The description was changed on the code host while you were editing. Your text is kept; reload to compare."));
      host = { ...host, body: edit.body ?? host.body };
      return Promise.resolve(host);
    }
    return Promise.reject(new Error("unexpected"));
  },
}));

import { DescriptionEditor, canEditText } from "./DescriptionEditor";
import { prHtml } from "./Markdown";
import { EDIT_DRAFTS_KEY, readStoredDrafts, useEditDrafts } from "./drafts";
import { provide } from "../../shell/slots/table";
import { prData } from "../store";

/** The editor for a pull request whose draft was opened, as the overview's "Edit" opens it. */
function renderEditor(element: ReactElement<{ pr: { key: string; title: string; body: string } }>) {
  act(() => useEditDrafts.getState().open(element.props.pr));
  return render(element);
}

/** Types `text` into the description with the caret at its end, as a person leaves it. */
function typeInDescription(text: string): HTMLTextAreaElement {
  const area = screen.getByLabelText("Description") as HTMLTextAreaElement;
  fireEvent.change(area, { target: { value: text } });
  area.setSelectionRange(text.length, text.length);
  fireEvent.click(area);
  return area;
}

describe("the description editor", () => {
  beforeEach(() => {
    calls.length = 0;
    getAnswersNothing = false;
    host = { key: "h/o/r#7", title: "Tabs", body: "Start" };
  });
  afterEach(cleanup);

  // The description takes the keyboard on opening only where the window's focus rule lets an
  // element take it now; otherwise the keyboard stays where the user is typing.
  it.each([
    ["the window lets it", true],
    ["something else holds the keyboard", false],
  ])("takes the keyboard on opening when %s", (_name, may) => {
    const off = provide("dialogFocusProbe", () => may);
    try {
      renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
      expect(document.activeElement === screen.getByLabelText("Description")).toBe(may);
    } finally {
      off();
    }
  });

  it("shows the host's change beside the user's and keeps the user's text on request", async () => {
    const saved = vi.fn();
    const fresh = vi.fn();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={saved} onClose={() => {}} onHost={fresh} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Mine" } });
    host = { ...host, body: "Theirs" };
    fireEvent.click(screen.getByText("Save"));
    expect(await screen.findByText(/Your text is kept; reload to compare\./)).toBeTruthy();
    expect(await screen.findByText("- Theirs")).toBeTruthy();
    expect(screen.getByText("+ Mine")).toBeTruthy();
    fireEvent.click(screen.getByText("Keep mine and save"));
    // The pull request on screen becomes the host's version before the person's is sent over it.
    expect(fresh).toHaveBeenCalledWith(expect.objectContaining({ body: "Theirs" }));
    const before = Date.now();
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(host.body).toBe("Mine");
    // The saved answer counts as the pull request's latest read.
    expect(prData(host.key).refreshedAt).toBeGreaterThanOrEqual(before);
    const edits = calls.filter((c) => c.name === "pr_edit").map((c) => c.args!.edit);
    expect(edits).toEqual([{ body: "Mine", baseBody: "Start" }, { body: "Mine", baseBody: "Theirs" }]);
  });

  it("takes the host's version on request, sending nothing more", async () => {
    const fresh = vi.fn();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} onHost={fresh} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Mine" } });
    host = { ...host, title: "Tabs on the host", body: "Theirs" };
    fireEvent.click(screen.getByText("Save"));
    expect(await screen.findByText("Title on the host: Tabs on the host · yours: Tabs")).toBeTruthy();
    fireEvent.click(screen.getByText("Use theirs (drop mine)"));
    expect(fresh).toHaveBeenCalledWith(expect.objectContaining({ title: "Tabs on the host", body: "Theirs" }));
    expect((screen.getByLabelText("Description") as HTMLTextAreaElement).value).toBe("Theirs");
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Tabs on the host");
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    expect(calls.filter((c) => c.name === "pr_edit")).toHaveLength(1);
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("turns pasted line ends of the title into spaces and keeps it within 256 characters", () => {
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    const title = screen.getByLabelText("Title") as HTMLInputElement;
    // 256 characters, counted as the host counts them (an emoji is one, not two UTF-16 units).
    for (const [typed, kept] of [
      ["y".repeat(257), "y".repeat(256)],
      ["😀".repeat(256), "😀".repeat(256)],
      ["😀".repeat(257), "😀".repeat(256)],
    ]) {
      fireEvent.change(title, { target: { value: typed } });
      expect(useEditDrafts.getState().drafts[host.key]?.title).toBe(kept);
    }
    fireEvent.change(title, { target: { value: "Tabs" } });
    title.setSelectionRange(4, 4);
    fireEvent.paste(title, { clipboardData: { getData: () => " for\r\nlists\nnow" } });
    expect(useEditDrafts.getState().drafts[host.key]?.title).toBe("Tabs for lists now");
    title.setSelectionRange(0, title.value.length);
    fireEvent.paste(title, { clipboardData: { getData: () => `${"x".repeat(300)}\n` } });
    expect(useEditDrafts.getState().drafts[host.key]?.title).toBe("x".repeat(256));
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("offers to load the host's version again when the read after a stale save answers nothing", async () => {
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Mine" } });
    host = { ...host, body: "Theirs" };
    getAnswersNothing = true;
    fireEvent.click(screen.getByText("Save"));
    expect(await screen.findByText(/The host’s current version could not be loaded\./)).toBeTruthy();
    getAnswersNothing = false;
    fireEvent.click(screen.getByText("Reload"));
    expect(await screen.findByText("- Theirs")).toBeTruthy();
    expect(screen.queryByText(/could not be loaded/)).toBeNull();
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("saves nothing while nothing changed, and Close takes the draft and the editor away", () => {
    const closed = vi.fn();
    const { container } = renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={closed} />);
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Close"));
    expect(closed).toHaveBeenCalled();
    expect(useEditDrafts.getState().drafts[host.key]).toBeUndefined();
    expect(container.innerHTML).toBe("");
  });

  it("shows nothing for a pull request without a draft", () => {
    const { container } = render(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    expect(container.innerHTML).toBe("");
    expect(useEditDrafts.getState().drafts[host.key]).toBeUndefined();
    act(() => useEditDrafts.getState().open(host));
    expect(screen.getByLabelText("Description")).toBeTruthy();
    act(() => useEditDrafts.getState().close(host.key));
    expect(container.innerHTML).toBe("");
  });

  it("asks before discarding changes, and keeping on editing keeps the text", async () => {
    const { useUi } = await import("../../shell/stores/ui");
    const closed = vi.fn();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={closed} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Half written" } });
    fireEvent.click(screen.getByText("Discard"));
    const dialog = await waitFor(() => {
      const d = useUi.getState().dialog;
      if (d?.kind !== "confirm") throw new Error("no question yet");
      return d;
    });
    expect([dialog.title, dialog.confirmLabel, dialog.cancelLabel]).toEqual(["Discard your changes to the title and description?", "Discard", "Keep editing"]);
    await act(async () => dialog.onCancel!());
    expect(closed).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Description") as HTMLTextAreaElement).value).toBe("Half written");
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("keeps the editor on Escape while there are changes and saves on Ctrl+Enter; Escape closes it unchanged", async () => {
    const closed = vi.fn();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={closed} />);
    expect(screen.getByText("Markdown · Ctrl+Enter to save")).toBeTruthy();
    const area = typeInDescription("Start, and more");
    fireEvent.keyDown(area, { key: "Escape" });
    expect(closed).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Description") as HTMLTextAreaElement).value).toBe("Start, and more");
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(calls.some((c) => c.name === "pr_edit")).toBe(true));
    expect(calls.find((c) => c.name === "pr_edit")!.args).toEqual({ key: host.key, edit: { body: "Start, and more", baseBody: "Start" } });
    await waitFor(() => expect(useEditDrafts.getState().drafts[host.key]).toBeUndefined());
    // Opened again with nothing changed, Escape closes it.
    cleanup();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={closed} />);
    fireEvent.keyDown(screen.getByLabelText("Description"), { key: "Escape" });
    expect(closed).toHaveBeenCalledTimes(1);
    expect(useEditDrafts.getState().drafts[host.key]).toBeUndefined();
  });

  it("keeps a changed draft in storage, and only while it differs from where it started", () => {
    const { unmount } = renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Half written" } });
    expect(readStoredDrafts()[host.key]).toEqual({ title: "Tabs", body: "Half written", baseTitle: "Tabs", baseBody: "Start" });
    unmount();
    renderEditor(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    expect((screen.getByLabelText("Description") as HTMLTextAreaElement).value).toBe("Half written");
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Start  \r\n" } });
    expect(localStorage.getItem(EDIT_DRAFTS_KEY)).toBeNull();
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("offers the authors of the conversations beside author, reviewers and assignees, each once", async () => {
    threads = [
      { comments: [{ author: { login: "alvin" } }, { author: { login: "alfred" } }] },
      { comments: [{ author: { login: "bob" } }, { author: { login: "alan" } }, { author: null }] },
    ];
    renderEditor(<DescriptionEditor pr={{ ...host, key: "h/o/r#8", author: { login: "alfred" }, assignees: [{ login: "bob" }], reviewers: [{ user: { login: "@o/alpha" } }] }}
      onSaved={() => {}} onClose={() => {}} />);
    await waitFor(() => expect(calls.some((c) => c.name === "pr_threads" && c.args?.key === "h/o/r#8")).toBe(true));
    typeInDescription("@al");
    const list = await screen.findByRole("listbox", { name: "People" });
    expect(list.textContent).toBe("@alfred@alvin@alan");
    threads = null;
    act(() => useEditDrafts.getState().close("h/o/r#8"));
  });

  it("completes people after an opening parenthesis, at once from the participants and then from the search", async () => {
    renderEditor(<DescriptionEditor pr={{ ...host, author: { login: "alfred" }, assignees: [{ login: "bob" }] }} onSaved={() => {}} onClose={() => {}} />);
    const area = typeInDescription("Thanks (@al");
    const list = await screen.findByRole("listbox", { name: "People" });
    expect(list.textContent).toBe("@alfred");
    await waitFor(() => expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["@alfred", "@alma", "@alice"]));
    fireEvent.keyDown(area, { key: "ArrowDown" });
    fireEvent.keyDown(area, { key: "Enter" });
    expect(area.value).toBe("Thanks (@alma ");
    // An at sign right after a letter is no mention.
    typeInDescription("mail@al");
    expect(screen.queryByRole("listbox")).toBeNull();
    act(() => useEditDrafts.getState().close(host.key));
  });

  it("previews a blank text as nothing, and keeps only web links as links", () => {
    renderEditor(<DescriptionEditor pr={{ ...host, body: "  " }} onSaved={() => {}} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("tab", { name: "Preview" }));
    expect(screen.getByText("Nothing to preview.")).toBeTruthy();
    const { html } = prHtml('<p><a href="notes.md">the notes</a> <a href="HTTPS://example.test/d">docs</a> <a href="kivo://x">x</a></p>', false);
    expect(html).toBe('<p>the notes <a href="HTTPS://example.test/d" data-external="1">docs</a> x</p>');
    const pics = '<p><img src="https://i.test/a.png" alt="chart"><img src="http://i.test/b.png" alt="plain"><img src="https://i.test/c.png" alt=""></p>';
    expect(prHtml(pics, false)).toEqual({ placeholders: 2, html:
      '<p><span class="pr-md-imgph" data-pr-image="https://i.test/a.png">🖼 chart</span><span class="pr-md-noimg">plain</span><span class="pr-md-imgph" data-pr-image="https://i.test/c.png">🖼 image</span></p>' });
    expect(prHtml(pics, true).html).toContain('<img src="https://i.test/a.png" alt="chart" loading="lazy" referrerpolicy="no-referrer">');
  });

  it.each([
    ["a video's poster and source", '<video poster="https://i.test/p.png" src="http://i.test/v.mp4"></video>', '<video poster="https://i.test/p.png"></video>'],
    ["a table's and a cell's background", '<table background="https://i.test/t.png"><tbody><tr><td background="http://i.test/d.png">x</td></tr></tbody></table>',
      '<table background="https://i.test/t.png"><tbody><tr><td>x</td></tr></tbody></table>'],
    ["an SVG image, a filter image and a reference inside", '<svg><image href="https://i.test/s.png"></image><feImage href="http://i.test/f.png"></feImage><use href="#a"></use></svg>',
      '<svg><image href="https://i.test/s.png"></image><feImage></feImage><use href="#a"></use></svg>'],
    ["a srcset", '<picture><source srcset="http://i.test/a.png 1x, https://i.test/b.png 2x"></picture>', '<picture><source srcset="https://i.test/b.png 2x"></picture>'],
  ])("%s: nothing before Load images, then https only", (_name, html, loaded) => {
    const before = prHtml(html, false);
    expect(before.placeholders).toBe(1);
    expect(before.html).not.toMatch(/i\.test/);
    expect(prHtml(html, true)).toEqual({ placeholders: 0, html: loaded });
  });

  it("offers the edit wherever the host edits the text and the user may update it, whatever the state, never to a read-only sign-in", () => {
    const edits = { editText: true };
    const cases: [string, Parameters<typeof canEditText>[0] & { state?: string }, boolean, boolean][] = [
      ["open", { capabilities: edits, state: "open" }, false, true],
      ["closed", { capabilities: edits, state: "closed" }, false, true],
      ["merged, viewer allowed", { capabilities: edits, state: "merged", viewer: { canUpdate: true } }, false, true],
      ["read-only sign-in", { capabilities: edits, state: "open" }, true, false],
      ["viewer may not update", { capabilities: edits, state: "open", viewer: { canUpdate: false } }, false, false],
      ["host does not edit", { capabilities: { editText: false }, state: "open" }, false, false],
      ["no capabilities", { state: "open" }, false, false],
    ];
    for (const [what, detail, readOnly, want] of cases) expect([what, canEditText(detail, readOnly)]).toEqual([what, want]);
  });

});
