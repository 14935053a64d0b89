import { describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { useUi } from "../../shell/stores/ui";
import { openInEditor } from "./cardActions";

const mem = createMemoryBackend({ "docs/plan.md": "# plan\n" }, { label: "editor" });
setPreviewFactory(() => mem);

const lastToast = () => {
  const t = useUi.getState().toasts.at(-1);
  return t && [t.kind, t.message];
};

describe("opening a card's file in the editor", () => {
  it("says so in a success toast once the editor has it", async () => {
    const opened = vi.spyOn(mem, "openInEditor");
    try {
      openInEditor("/p", "docs/plan.md");
      await vi.waitFor(() => expect(lastToast()).toEqual(["success", "Opened plan.md in editor"]));
      expect(opened.mock.calls[0]?.slice(0, 2)).toEqual(["/p", "docs/plan.md"]);
    } finally {
      opened.mockRestore();
    }
  });

  it("passes the editor's failure on in an error toast", async () => {
    const opened = vi.spyOn(mem, "openInEditor").mockRejectedValue(new Error("no editor named zed"));
    try {
      openInEditor("/p", "docs/plan.md");
      await vi.waitFor(() => expect(lastToast()).toEqual(["error", "Couldn't open editor: no editor named zed"]));
    } finally {
      opened.mockRestore();
    }
  });
});
