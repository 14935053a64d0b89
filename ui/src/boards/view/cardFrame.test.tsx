import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import type { BoardNode } from "../doc";
import { Card } from "./Card";
import type { Lod } from "./geometry";

const mem = createMemoryBackend({}, { label: "card-frame" });
setPreviewFactory(() => mem);
afterEach(() => cleanup());

const note: BoardNode = { id: "n1", type: "text", x: 0, y: 0, width: 280, height: 180, text: "### Title\n\nSome **notes**" };
const empty: BoardNode = { id: "n2", type: "text", x: 0, y: 0, width: 80, height: 40, text: "" };
const link: BoardNode = { id: "l1", type: "link", x: 0, y: 0, width: 100, height: 40, url: "https://a-very-long-subdomain-name.example.com/x" };
const markdown: BoardNode = { id: "f1", type: "file", x: 0, y: 0, width: 280, height: 180, file: "docs/a.md" };
const image: BoardNode = { id: "f2", type: "file", x: 0, y: 0, width: 280, height: 180, file: "docs/a.png" };
const outside: BoardNode = { id: "f3", type: "file", x: 0, y: 0, width: 280, height: 180, file: "../outside/a.md" };

function show(card: BoardNode, detail: Lod, editing = false) {
  const props = { card, paneId: "p", root: "/proj", selected: false, editing, detail, connectTarget: false, hovered: false, onCommit: () => {}, onCancel: () => {} };
  const r = render(<Card {...props} />);
  const frame = () => r.container.querySelector<HTMLElement>(`[data-node-id="${card.id}"] > [data-card-frame]`)!;
  return { ...r, frame, again: (d: Lod) => r.rerender(<Card {...props} detail={d} />) };
}

describe("a card's frame", () => {
  it.each([
    ["a note", note],
    ["an empty note", empty],
    ["a link", link],
  ])("leaves out the rounded clip for %s at mid detail, and its body clips to the card's box", (_what, card) => {
    const { frame } = show(card, "mid");
    expect(frame().dataset.cardFrame).toBe("open");
    expect(frame().classList.contains("overflow-hidden")).toBe(false);
    // What the body holds never shows past the card: the body is the card's size and clips itself.
    const body = frame().firstElementChild as HTMLElement;
    expect(body.classList.contains("overflow-hidden")).toBe(true);
    expect(body.classList.contains("h-full")).toBe(true);
  });

  it("leaves it out for a Markdown file of the project, whose header then rounds its own top", () => {
    const { frame } = show(markdown, "mid");
    expect(frame().dataset.cardFrame).toBe("open");
    expect(frame().classList.contains("overflow-hidden")).toBe(false);
    const header = frame().querySelector<HTMLElement>("[title='docs/a.md']")!;
    expect(header.style.borderRadius).toBe("9px 9px 0px 0px");
    // The body beneath the header clips itself.
    expect((header.nextElementSibling as HTMLElement).classList.contains("overflow-hidden")).toBe(true);
    cleanup();
    const full = show(markdown, "full").frame();
    expect(full.classList.contains("overflow-hidden")).toBe(true);
    expect(full.querySelector<HTMLElement>("[title='docs/a.md']")!.style.borderRadius).toBe("");
  });

  it.each([
    ["an image, whose body fills the card to its corners", image],
    ["a file outside the project", outside],
  ])("keeps the clip for %s", (_what, card) => {
    const { frame, container } = show(card, "mid");
    if (card === outside) expect(container.querySelector("[data-testid=outside-badge]")).toBeTruthy();
    expect(frame().dataset.cardFrame).toBe("clip");
    expect(frame().classList.contains("overflow-hidden")).toBe(true);
  });

  it.each([
    ["a note", note],
    ["an empty note", empty],
    ["a link", link],
  ])("keeps the clip for %s at full detail, and then its body adds none of its own", (_what, card) => {
    const frame = show(card, "full").frame();
    expect(frame.classList.contains("overflow-hidden")).toBe(true);
    expect((frame.firstElementChild as HTMLElement).classList.contains("overflow-hidden")).toBe(false);
  });

  it("keeps the clip for a note being edited", () => {
    expect(show(note, "mid", true).frame().classList.contains("overflow-hidden")).toBe(true);
  });

  it("keeps the same body when the level of detail changes", () => {
    const { frame, again } = show(note, "full");
    const body = frame().firstElementChild;
    again("mid");
    expect(frame().dataset.cardFrame).toBe("open");
    expect(frame().firstElementChild).toBe(body);
    again("full");
    expect(frame().dataset.cardFrame).toBe("clip");
    expect(frame().firstElementChild).toBe(body);
    expect(body!.classList.contains("overflow-hidden")).toBe(false);
  });
});

describe("a card's spoken description", () => {
  it.each<[string, BoardNode, string]>([
    ["a note", note, "Note: Title"],
    ["an empty note", empty, "Empty note"],
    ["a note of white space only", { ...empty, text: "  \n\t " }, "Empty note"],
    ["a note of a bare heading mark", { ...empty, text: "###" }, "Note: Text"],
    ["a link", link, "Link: https://a-very-long-subdomain-name.example.com/x"],
    ["a link without an address", { ...link, url: "" }, "Link: empty"],
    ["a Markdown file", markdown, "Markdown file: a.md"],
    ["a file outside the project", { ...outside, file: "~/Downloads/spec.pdf" }, "Reference outside the project: spec.pdf"],
    ["a group without a label", { id: "g1", type: "group", x: 0, y: 0, width: 300, height: 200 }, "Group: Untitled group"],
  ])("names %s", (_what, card, label) => {
    const { container } = show(card, "mid");
    expect(container.querySelector(`[data-node-id="${card.id}"]`)!.getAttribute("aria-label")).toBe(label);
  });
});

describe("a link card's body", () => {
  function linkBody(card: BoardNode, detail: Lod) {
    const props = { card, paneId: "p", root: "/proj", selected: true, editing: false, detail, connectTarget: false, hovered: false, onCommit: () => {}, onCancel: () => {} };
    const { container } = render(<Card {...props} />);
    return container.querySelector<HTMLElement>(`[data-node-id="${card.id}"] [data-card-frame] > div`)!;
  }
  it.each<[string, BoardNode, Lod, string, boolean]>([
    ["an address with a host", link, "mid", "a-very-long-subdomain-name.example.com", true],
    ["an address without a host", { ...link, url: "mailto:a@b.c" }, "mid", "mailto:a@b.c", true],
    ["no address", { ...link, url: "" }, "mid", "Link", false],
    ["a selected card at far detail", link, "far", "a-very-long-subdomain-name.example.com", false],
  ])("shows the link icon before the host for %s", (_what, card, detail, title, rest) => {
    const body = linkBody(card, detail);
    const head = body.firstElementChild as HTMLElement;
    const icon = head.firstElementChild!;
    expect(icon.tagName.toLowerCase()).toBe("svg");
    expect(icon.getAttribute("data-icon")).toBe("link");
    expect(icon.getAttribute("aria-hidden")).toBe("true");
    expect(head.textContent).toBe(title);
    // The icon is drawn here, never loaded from the linked site.
    expect(body.querySelector("img")).toBeNull();
    // The full address and its open button only below far detail (and with an address).
    expect(body.querySelector("button[aria-label='Open link']") !== null).toBe(rest);
  });

  it("draws the title and its icon larger at far detail", () => {
    const mid = linkBody(link, "mid").firstElementChild as HTMLElement;
    const midSize = Number(mid.firstElementChild!.getAttribute("width"));
    cleanup();
    const far = linkBody(link, "far").firstElementChild as HTMLElement;
    expect(Number(far.firstElementChild!.getAttribute("width"))).toBeGreaterThan(midSize);
    expect(far.classList.contains("text-[20px]")).toBe(true);
    expect(mid.classList.contains("text-[20px]")).toBe(false);
  });
});
