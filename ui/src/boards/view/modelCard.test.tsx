import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { ModelCard } from "./ViewerCards";

// The card's real queue, with renderers that answer what the test chose for each file.
const answers = new Map<string, Blob | null>();
vi.mock("./thumbRenderers", () => ({
  createThumbRenderers: async () => ({
    render: async (job: { path: string }) => answers.get(job.path) ?? null,
    release: () => {},
    dispose: () => {},
  }),
}));

const mem = createMemoryBackend({}, { label: "model-card" });
setPreviewFactory(() => mem);
const ROOT = "/proj";
const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]);

afterEach(() => cleanup());

describe("a model card without a system thumbnail", () => {
  it.each([
    ["a snapshot", "plan.dxf", new Blob([PNG], { type: "image/png" }), "model-snapshot"],
    ["no snapshot", "broken.dxf", null, "file-placeholder"],
  ] as const)("with %s shows the spinner, then only its final body", async (_what, path, answer, final) => {
    answers.set(path, answer);
    const bodies = new Set<string>();
    const seen = new MutationObserver(() => {
      for (const id of ["model-card-pending", "model-snapshot", "file-placeholder"]) if (document.querySelector(`[data-testid=${id}]`)) bodies.add(id);
    });
    seen.observe(document.body, { subtree: true, childList: true, attributes: true });
    render(<ModelCard root={ROOT} path={path} kind="dxf" size={111} version="1" active={false} live={false} />);
    await waitFor(() => expect(screen.queryByTestId(final)).toBeTruthy(), { timeout: 5000 });
    seen.disconnect();
    // Never the placeholder on the way to a picture: it would flash before the picture.
    expect([...bodies].sort()).toEqual(["model-card-pending", final].sort());
  });
});
