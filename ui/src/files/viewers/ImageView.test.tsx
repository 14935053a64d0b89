import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import ImageView, { IMAGE_MISSING, IMAGE_UNDECODABLE } from "./ImageView";

const mem = createMemoryBackend({ "broken.png": "not a png" });
setPreviewFactory(() => mem);

afterEach(cleanup);

describe("an image that fails to load", () => {
  // The web view loads these images itself, so a failed load says nothing of why: the file's
  // presence tells a deleted image from one it cannot decode.
  it.each([
    ["broken.png", IMAGE_UNDECODABLE, false],
    ["gone.png", IMAGE_MISSING, true],
  ])("%s says %s", async (path, text, missing) => {
    const { container } = render(
      <ImageView root="/p" path={path} version={1} actual={false} toggle={() => {}} onSize={() => {}} />,
    );
    const img = await waitFor(() => {
      const el = container.querySelector("img");
      expect(el).not.toBeNull();
      return el!;
    });
    fireEvent.error(img);
    await waitFor(() => expect(screen.getByTestId("image-placeholder").textContent).toContain(text));
    await waitFor(() => expect(screen.getByTestId("image-placeholder").hasAttribute("data-missing")).toBe(missing));
  });
});
