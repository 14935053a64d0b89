import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import ImageView, { IMAGE_MISSING, IMAGE_UNDECODABLE } from "./ImageView";

const mem = createMemoryBackend({ "broken.png": "not a png", "photo.txt": "PNGBYTES", "other.dat": "OTHER" });
setPreviewFactory(() => mem);

afterEach(cleanup);

// The web view loads an image from its address after the element is committed; this page
// "loads" data addresses at once, so the element is made to read as still loading, and the
// tests tell its load or error themselves.
const stillLoading = () => vi.spyOn(HTMLImageElement.prototype, "complete", "get").mockReturnValue(false);

const view = (path: string, version = 1, onSize = (_: { width: number; height: number } | null) => {}, onToggleActual = () => {}) => (
  <ImageView root="/p" path={path} version={version} actual={false} onToggleActual={onToggleActual} onSize={onSize} />
);

describe("an image that fails to load", () => {
  beforeEach(stillLoading);
  // The web view loads these images itself, so a failed load says nothing of why: the file's
  // presence tells a deleted image from one it cannot decode.
  it.each([
    ["broken.png", IMAGE_UNDECODABLE, false],
    ["gone.png", IMAGE_MISSING, true],
  ])("%s says %s", async (path, text, missing) => {
    const onSize = vi.fn();
    const { container } = render(view(path, 1, onSize));
    const img = await waitFor(() => {
      const el = container.querySelector("img");
      expect(el).not.toBeNull();
      return el!;
    });
    fireEvent.error(img);
    expect(onSize).toHaveBeenCalledTimes(1);
    expect(onSize).toHaveBeenLastCalledWith(null);
    await waitFor(() => expect(screen.getByTestId("file-placeholder-text").textContent).toBe(text));
    await waitFor(() => expect(screen.getByTestId("file-placeholder").hasAttribute("data-missing")).toBe(missing));
    expect(screen.getByRole("button", { name: "Open in editor" })).toBeTruthy();
  });

  it("an image of another name that cannot be read is a missing file", async () => {
    render(view("gone.dat"));
    await waitFor(() => expect(screen.getByTestId("file-placeholder-text").textContent).toBe("File not found"));
  });
});

describe("an image the web view cannot load by address", () => {
  it("is shown from a data URL of its bytes, read once per version for every view of it", async () => {
    const read = vi.spyOn(mem, "readBase64");
    const { container } = render(
      <>
        {view("photo.txt")}
        {view("photo.txt")}
      </>,
    );
    await waitFor(() => expect(container.querySelectorAll("img").length).toBe(2));
    const src = container.querySelector("img")!.getAttribute("src");
    expect(src).toBe(`data:application/octet-stream;base64,${btoa("PNGBYTES")}`);
    expect(read).toHaveBeenCalledTimes(1);
    cleanup();
    // Opened again: the cache answers at once.
    const again = render(view("photo.txt"));
    expect(again.container.querySelector("img")?.getAttribute("src")).toBe(src);
    expect(read).toHaveBeenCalledTimes(1);
    // A new version of the file is read again.
    again.rerender(view("photo.txt", 2));
    await waitFor(() => expect(read).toHaveBeenCalledTimes(2));
    read.mockRestore();
  });
});

describe("an image that loads", () => {
  beforeEach(stillLoading);
  it("reports its natural size, and a click asks for the other zoom", async () => {
    const onSize = vi.fn();
    const onToggleActual = vi.fn();
    const { container } = render(view("photo.txt", 1, onSize, onToggleActual));
    const img = await waitFor(() => {
      const el = container.querySelector("img");
      expect(el).not.toBeNull();
      return el!;
    });
    Object.defineProperty(img, "naturalWidth", { value: 640 });
    Object.defineProperty(img, "naturalHeight", { value: 480 });
    fireEvent.load(img);
    expect(onSize).toHaveBeenLastCalledWith({ width: 640, height: 480 });
    fireEvent.click(screen.getByTestId("image-view"));
    expect(onToggleActual).toHaveBeenCalledTimes(1);
  });
});

describe("an image the web view settled before the element was committed", () => {
  // Its load or error event came while nobody listened: what the element reads then decides.
  it.each<[string, number, boolean, { width: number; height: number } | null]>([
    ["bytes that are no image show the placeholder", 0, false, null],
    ["an image already drawn reports its size", 640, true, { width: 640, height: 480 }],
    ["an image without a size of its own that decodes is shown", 0, true, { width: 0, height: 0 }],
  ])("%s", async (_name, width, decodes, size) => {
    vi.spyOn(HTMLImageElement.prototype, "complete", "get").mockReturnValue(true);
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(width);
    vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockReturnValue(width ? 480 : 0);
    const decode = vi.spyOn(HTMLImageElement.prototype, "decode").mockImplementation(() => (decodes ? Promise.resolve() : Promise.reject(new DOMException("bad", "EncodingError"))));
    const onSize = vi.fn();
    render(view("broken.png", 1, onSize));
    await waitFor(() => expect(onSize).toHaveBeenCalledTimes(1));
    expect(onSize).toHaveBeenLastCalledWith(size);
    // A drawn image is not decoded again to learn its size.
    expect(decode).toHaveBeenCalledTimes(width ? 0 : 1);
    if (size === null) await waitFor(() => expect(screen.getByTestId("file-placeholder-text").textContent).toBe(IMAGE_UNDECODABLE));
    else expect(screen.getByTestId("image-view").querySelector("img")).not.toBeNull();
  });
});
