import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls: [string, unknown][] = [];
const opened: string[] = [];
let answer: () => Promise<unknown> = () => new Promise(() => {});
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    return cmd === "pr_account_oauth_start" ? answer() : Promise.resolve(null);
  },
  loadShellEvents: () => Promise.resolve({}),
  loadShellCore: () => Promise.resolve({}),
  backend: {
    openUrl: (url: string) => {
      opened.push(url);
      return Promise.resolve();
    },
  },
}));

import OAuthForm from "./OAuthForm";

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const signIn = () => screen.getByText(/^(Sign in with OAuth|Waiting for the browser…)$/).closest("button")!;
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

describe("the OAuth sign-in form", () => {
  afterEach(() => {
    cleanup();
    calls.length = 0;
    opened.length = 0;
    answer = () => new Promise(() => {});
  });

  it.each([
    ["an address with scheme, capitals and a trailing slash", "  HTTPS://Git.Example.com/ ", "git.example.com"],
    ["a plain http address", "http://git.example.com//", "git.example.com"],
    ["a bare host with a path", "Git.Example.com/forge/", "git.example.com/forge"],
    ["nothing", "   ", "gitea.com"],
  ])("signs in to, opens and cancels the one normalised server for %s", async (_what, typed, server) => {
    render(<OAuthForm onConnected={() => {}} statusLine={() => null} />);
    type("Gitea / Forgejo server", typed);
    type("OAuth Client ID", " cid-1 ");
    fireEvent.click(screen.getByText(`Open ${server}`));
    expect(opened).toEqual([`https://${server}/user/settings/applications`]);
    fireEvent.click(signIn());
    await waitFor(() => expect(sent("pr_account_oauth_start")).toEqual([{ kind: "gitea", host: server, clientId: "cid-1", port: null }]));
    fireEvent.click(await screen.findByText("Cancel"));
    await waitFor(() => expect(sent("pr_account_oauth_cancel")).toEqual([{ host: server }]));
  });

  it("cancels the running sign-in under the normalised server when the form goes away", async () => {
    const { unmount } = render(<OAuthForm onConnected={() => {}} statusLine={() => null} />);
    type("Gitea / Forgejo server", "https://Forge.Example.org/");
    type("OAuth Client ID", "cid");
    fireEvent.click(signIn());
    await waitFor(() => expect(sent("pr_account_oauth_start")).toHaveLength(1));
    unmount();
    expect(sent("pr_account_oauth_cancel")).toEqual([{ host: "forge.example.org" }]);
  });

  it("names the connected host on success", async () => {
    answer = () => Promise.resolve({ id: "gt-1", kind: "gitea", host: "git.example.com", login: "alice", authMethod: "oauth", readOnly: false, scopes: [], health: "ok" });
    const lines: string[] = [];
    render(<OAuthForm onConnected={(m) => lines.push(m)} statusLine={() => null} />);
    type("Gitea / Forgejo server", "git.example.com");
    type("OAuth Client ID", "cid");
    fireEvent.click(signIn());
    await waitFor(() => expect(lines).toEqual(["Connected git.example.com as alice (OAuth)"]));
  });

  it.each([
    ["80", true],
    ["70000", true],
    ["1024", false],
  ])("with the fixed port %s keeps the button disabled (%s) and adds no words of its own", (port, disabled) => {
    const { container } = render(<OAuthForm onConnected={() => {}} statusLine={() => null} />);
    type("OAuth Client ID", "cid");
    fireEvent.click(container.querySelector("input[type=checkbox]")!);
    type("Loopback port", `${port}x`);
    expect((screen.getByLabelText("Loopback port") as HTMLInputElement).value).toBe(port);
    expect(signIn().disabled).toBe(disabled);
    expect(container.querySelector("[data-testid=oauth-port-problem]")).toBeNull();
    expect(container.textContent).not.toMatch(/1024 or higher/);
  });
});
