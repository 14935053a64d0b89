import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
let host = { key: "h/o/r#7", title: "Tabs", body: "Start" };
vi.mock("../../native", () => ({
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "pr_get") return Promise.resolve(host);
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

import { DescriptionEditor } from "./DescriptionEditor";

describe("the description editor", () => {
  beforeEach(() => {
    calls.length = 0;
    host = { key: "h/o/r#7", title: "Tabs", body: "Start" };
  });
  afterEach(cleanup);

  it("shows the host's change beside the user's and keeps the user's text on request", async () => {
    const saved = vi.fn();
    render(<DescriptionEditor pr={{ ...host }} onSaved={saved} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Mine" } });
    host = { ...host, body: "Theirs" };
    fireEvent.click(screen.getByText("Save"));
    expect(await screen.findByText(/Your text is kept; reload to compare\./)).toBeTruthy();
    expect(await screen.findByText("- Theirs")).toBeTruthy();
    expect(screen.getByText("+ Mine")).toBeTruthy();
    fireEvent.click(screen.getByText("Keep mine and save"));
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(host.body).toBe("Mine");
    const edits = calls.filter((c) => c.name === "pr_edit").map((c) => c.args!.edit);
    expect(edits).toEqual([{ body: "Mine", baseBody: "Start" }, { body: "Mine", baseBody: "Theirs" }]);
  });

  it("saves nothing while nothing changed", () => {
    render(<DescriptionEditor pr={{ ...host }} onSaved={() => {}} onClose={() => {}} />);
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Close")).toBeTruthy();
  });
});
