// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { loadMarkdown } from "../../files/render/markdown";
import { MarkdownCard } from "./FileBodies";
import { Card } from "./Card";
import type { BoardNode } from "../doc";

const mem = createMemoryBackend({}, { label: "web-images" });
setPreviewFactory(() => mem);
const ROOT = "/proj";
const put = (path: string, content: string) => mem.files(ROOT).set(path, content);
afterEach(() => cleanup());

describe("images from the web in cards", () => {
  it.each([
    ["a Markdown card", () => <MarkdownCard root={ROOT} file="notes/web.md" full />],
    ["a note", () => <Card card={{ id: "n", type: "text", text: "# Web\n\n![logo](https://example.com/logo.png)\n", x: 0, y: 0, width: 320, height: 240 } as BoardNode} paneId="p" root={ROOT} selected={false} editing={false} detail="full" connectTarget={false} hovered={false} onCommit={() => {}} onCancel={() => {}} />],
  ])("%s draws them", async (_name, ui) => {
    await loadMarkdown();
    put("notes/web.md", "# Web\n\n![logo](https://example.com/logo.png)\n");
    render(ui());
    await waitFor(() => expect([...document.querySelectorAll("img")].some((i) => i.getAttribute("src") === "https://example.com/logo.png")).toBe(true), { timeout: 5000 });
    expect(screen.queryByText("Images from the web are not loaded")).toBeNull();
  });
});

