import { describe, expect, test } from "vitest";
import { createDxfScene, dxfBlobUrl, withDiameterSign, NO_WEBGL } from "./scene";

const bytes = (s: string) => new TextEncoder().encode(s);
const text = (b: Uint8Array) => new TextDecoder().decode(b);

describe("the drawing scene", () => {
  test.each([
    { given: "1\n%%c20\n", want: "1\n\\U+2300" + "20\n" },
    { given: "%%C5 and %%c6", want: "\\U+2300" + "5 and \\U+2300" + "6" },
    { given: "50%% off, %%d, %%%c", want: "50%% off, %%d, %\\U+2300" },
    { given: "no codes", want: "no codes" },
    { given: "ends in %%", want: "ends in %%" },
  ])("the diameter code becomes the engine's escape: $given", ({ given, want }) => {
    expect(text(withDiameterSign(bytes(given)))).toBe(want);
  });

  test("an object URL of the drawing's type", async () => {
    const url = dxfBlobUrl(bytes("0\nEOF\n"));
    expect(url).toMatch(/^blob:/);
    URL.revokeObjectURL(url);
  });

  test("a page without WebGL gets a scene whose load fails with the text that says so", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const scene = createDxfScene(host, true);
    expect(scene.canvas).toBeNull();
    await expect(scene.load("blob:nothing")).rejects.toThrow(NO_WEBGL);
    expect(NO_WEBGL).toBe("WebGL is not available");
    expect(scene.layers()).toEqual([]);
    expect(scene.still()).toBeNull();
    scene.fit();
    scene.dispose();
    host.remove();
  });
});
