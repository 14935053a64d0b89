import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../native", async (importOriginal) => ({
  ...(await importOriginal<Record<string, unknown>>()),
  inDesktopShell: true,
  invokeCommand: (cmd: string) => {
    if (cmd === "pr_accounts_list") return Promise.resolve([]);
    if (cmd === "pr_device_hosts") return Promise.resolve([{ kind: "azure", host: "dev.azure.com" }]);
    return Promise.resolve(null);
  },
}));

import CodeHosting from "./CodeHosting";
import { useSettings } from "../../shell/stores/settings";

const button = (label: string) => screen.getByText(label).closest("button")!;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("Settings › Code hosting", () => {
  afterEach(() => cleanup());

  it.each<[string, string, string, boolean]>([
    ["bitbucket", "Atlassian account email", "", true],
    ["bitbucket", "Atlassian account email", "me@", true],
    ["bitbucket", "Atlassian account email", "me@example.test", false],
    ["azure", "Azure DevOps organization", "", true],
    ["azure", "Azure DevOps organization", "fabrikam.example", true],
    ["azure", "Azure DevOps organization", "https://alice@dev.azure.com/Contoso/Project/_git/repo", true],
    ["azure", "Azure DevOps organization", "Fabrikam", false],
  ])("keeps the token form's button disabled for %s with %j → %j (%s) and says nothing beside it", async (kind, label, typed, disabled) => {
    const { container } = render(<CodeHosting />);
    await screen.findByText("No code hosts connected yet.");
    fireEvent.change(screen.getByLabelText("Code host"), { target: { value: kind } });
    type(label, typed);
    type("Access token", "tok-0123");
    expect(button("Verify and save").disabled).toBe(disabled);
    const form = container.querySelector("[data-testid=token-form]")!;
    expect(form.querySelector("[data-testid=token-needs]")).toBeNull();
    expect(form.textContent).not.toMatch(/needs the email|enter the email|needs the name|not a valid Azure DevOps organization/);
  });

  it.each<[string, boolean]>([
    ["fab rikam", true],
    ["alice@fabrikam", true],
    ["Fabrikam", false],
  ])("keeps Sign in with Microsoft disabled for %j (%s) and says nothing beside it", async (typed, disabled) => {
    const { container } = render(<CodeHosting />);
    await waitFor(() => expect(screen.getByLabelText("Azure DevOps organization for Microsoft sign-in")).toBeTruthy());
    type("Azure DevOps organization for Microsoft sign-in", typed);
    expect(button("Sign in with Microsoft").disabled).toBe(disabled);
    expect(container.querySelector("[data-testid=ms-org-needs]")).toBeNull();
    expect(container.textContent).not.toMatch(/not a valid Azure DevOps organization/);
  });

  it.each<[string[], string]>([
    [["h/o/r#1"], "1 muted pull request"],
    [["h/o/r#1", "h/o/r#2"], "2 muted pull requests"],
  ])("shows the muted row with no title and the count as its text (%j)", async (muted, text) => {
    useSettings.setState((s) => ({ settings: { ...s.settings, pullsMuted: muted } }));
    const { container } = render(<CodeHosting />);
    await screen.findByText("No code hosts connected yet.");
    const row = container.querySelector("[data-settings-row=pullsMuted]")!;
    const words = row.firstElementChild!;
    expect(words.children).toHaveLength(1);
    expect(words.firstElementChild!.className).toMatch(/text-muted/);
    expect(words.textContent).toBe(text);
    expect(row.querySelector("[data-testid=code-hosting-unmute]")!.textContent).toBe("Unmute all");
  });

  it("shows no muted row when nothing is muted", async () => {
    useSettings.setState((s) => ({ settings: { ...s.settings, pullsMuted: [] } }));
    const { container } = render(<CodeHosting />);
    await screen.findByText("No code hosts connected yet.");
    expect(container.querySelector("[data-settings-row=pullsMuted]")).toBeNull();
    expect(container.querySelector("[data-testid=code-hosting-unmute]")).toBeNull();
  });
});
