import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { previewWorkspaces, type PreviewWorkspaces } from "../../testing/previewWorkspaces";
import { resetToasts, shownToasts } from "../../shell/stores/ui";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces } from "../store";
import { useWorkspaceUi } from "../look";
import { NEW_PROFILE, type BrowserProfilesSource } from "../profiles";
import { MAX_PROFILES, profileListOf } from "../../browser/profileSource";
import { provide } from "../../shell/slots";

let offProfiles = () => {};
/** The browser area's profile source, as the slot carries it. */
function offerProfiles(source: BrowserProfilesSource | null): void {
  offProfiles();
  offProfiles = source ? provide("browserProfiles", source) : () => {};
}
import { resetSyncForTests } from "../sync";
import { WorkspaceDialog } from "./WorkspaceDialog";

let hub: PreviewWorkspaces;
let created: { name: string; color: string }[];

// The browser's answer as the product reads it: `extra` more profiles beside Personal and Work,
// the room left being what the browser's limit leaves; creating one more than the limit fails
// with the browser's own words.
const source = (extra = 0): BrowserProfilesSource => {
  const profiles = [
    { id: "p-default", name: "Personal", color: "#60a5fa" },
    { id: "p-work", name: "Work", color: "#f59e0b" },
    ...Array.from({ length: extra }, (_, i) => ({ id: `p-${i}`, name: `Other ${i}`, color: "#888888" })),
  ];
  return {
    list: async () => profileListOf({ profiles, defaultProfile: "p-default" }),
    async create(name, color) {
      if (profiles.length >= MAX_PROFILES) throw new Error(`at most ${MAX_PROFILES} profiles`);
      created.push({ name, color });
      profiles.push({ id: "p-new", name, color });
      return { id: "p-new" };
    },
  };
};

beforeEach(() => {
  resetWorkspacesForTests();
  resetSyncForTests();
  resetToasts();
  created = [];
  const catalog = { items: { a: { name: "Alpha", color: "#19b5b0" } }, order: ["a"], rev: 1, webAppsBackfilled: true };
  hub = previewWorkspaces({ catalog });
  setWorkspacesApi(hub.api("main"));
  useWorkspaces.getState().setCatalog(catalog);
  useWorkspaces.setState({ current: "a", mounted: ["a"] });
  useWorkspaceUi.setState({ menuOpen: false, dialog: null });
});
afterEach(() => {
  cleanup();
  offerProfiles(null);
});

const items = async () => (await hub.catalog())!.items as Record<string, { name: string; browserProfile?: string }>;
const made = async () => Object.values(await items()).find((i) => i.name === "Research");

describe("the browser profile of a new workspace", () => {
  it("lists the default by name, the other profiles and a new one", async () => {
    offerProfiles(source());
    render(<WorkspaceDialog request={{ kind: "new", show: false }} />);
    const select = (await screen.findByRole("combobox", { name: "Browser profile" })) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.text, o.disabled])).toEqual([
      ["Default (Personal)", false],
      ["Work", false],
      ["New profile for this workspace", false],
    ]);
    expect(screen.getByText("New tabs and links here open with this profile's cookies and sign-ins.")).toBeTruthy();
  });

  it.each([
    ["the default profile", "", undefined, []],
    ["another profile", "p-work", "p-work", []],
    ["a new profile", NEW_PROFILE, "p-new", [{ name: "Research", color: "#a78bfa" }]],
  ])("with %s", async (_name, choice, stored, creates) => {
    offerProfiles(source());
    render(<WorkspaceDialog request={{ kind: "new", show: false }} />);
    const select = await screen.findByRole("combobox", { name: "Browser profile" });
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Research" } });
    fireEvent.change(select, { target: { value: choice } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(async () => expect(await made()).toBeTruthy());
    await waitFor(async () => expect((await made())?.browserProfile).toBe(stored));
    expect(created).toEqual(creates);
  });

  it.each([
    ["the default profile", "", "Research", "Personal", "P", "#60a5fa"],
    ["another profile", "p-work", "Research", "Work", "W", "#f59e0b"],
    ["a new profile", NEW_PROFILE, "Research", "Research", "R", "#a78bfa"],
    ["a new profile of a workspace without a name yet", NEW_PROFILE, "  ", "Workspace", "W", "#a78bfa"],
  ])("the dot previews %s", async (_name, choice, typed, shownName, letter, colour) => {
    offerProfiles(source());
    const { container } = render(<WorkspaceDialog request={{ kind: "new", show: false }} />);
    const select = await screen.findByRole("combobox", { name: "Browser profile" });
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: typed } });
    fireEvent.change(select, { target: { value: choice } });
    const dot = container.querySelector<HTMLElement>("[data-profile-dot]")!;
    expect(dot.dataset.profileDot).toBe(shownName);
    expect(dot.textContent).toBe(letter);
    expect(dot.style.background).toBe(colour);
  });

  it("without room a new profile cannot be chosen", async () => {
    offerProfiles(source(MAX_PROFILES - 2));
    render(<WorkspaceDialog request={{ kind: "new" }} />);
    const select = (await screen.findByRole("combobox", { name: "Browser profile" })) as HTMLSelectElement;
    const fresh = [...select.options].find((o) => o.text === "New profile for this workspace");
    expect(select.options).toHaveLength(MAX_PROFILES + 1);
    expect(fresh?.disabled).toBe(true);
  });

  it("a profile that cannot be made leaves the workspace on the default one, with a message", async () => {
    // The list was read while there was room; another window took the last place meanwhile.
    const full = source(MAX_PROFILES - 3);
    offerProfiles({ list: full.list, create: async (name, color) => (await full.create("Elsewhere", "#000000"), full.create(name, color)) });
    render(<WorkspaceDialog request={{ kind: "new", show: false }} />);
    const select = await screen.findByRole("combobox", { name: "Browser profile" });
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Research" } });
    fireEvent.change(select, { target: { value: NEW_PROFILE } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(async () => expect(await made()).toBeTruthy());
    expect((await made())?.browserProfile).toBeUndefined();
    expect(shownToasts.map((t) => t.message)).toContain("Couldn't create the browser profile: at most 16 profiles");
  });

  it("without a browser the dialog asks nothing about profiles", async () => {
    render(<WorkspaceDialog request={{ kind: "new" }} />);
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it.each([
    [{ profiles: [{ id: "a", name: "A", color: "#111111" }, { id: 3 }, "x"], defaultProfile: "a" }, 1, "a", 15],
    [{ profiles: [], defaultProfile: null }, 0, null, 16],
  ])("reads the browser's list %#", (answer, count, def, room) => {
    const list = profileListOf(answer);
    expect(list.profiles).toHaveLength(count);
    expect(list.defaultProfile).toBe(def);
    expect(list.room).toBe(room);
  });

  it("refuses what is not a list", () => {
    expect(() => profileListOf(null)).toThrow("the browser profiles could not be read");
  });
});
