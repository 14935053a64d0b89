import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AREAS, installAreas } from "../areas";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { useUi } from "../shell/stores/ui";
import SettingsApp from "./SettingsApp";
import { sectionToShow, shownSections } from "./sections";
import { shortcutCatalogue } from "../shell/commands/shortcutCatalogue";

// The shell's apps and the areas that bring settings sections, as the window installs them.
installAreas(AREAS.filter((a) => ["shell", "openfile", "agentconnect", "pulls", "updates", "voice", "browser"].includes(a.id)));

beforeEach(() => {
  resetSettingsForTests();
  useUi.getState().setSettingsSection("general");
});
afterEach(() => cleanup());

const dockRows = () => [...document.querySelectorAll("ol[aria-label='Built-in apps in dock order'] [data-dock-row]")].map((e) => e.getAttribute("data-dock-row"));

describe("settings app", () => {
  it("lists the sections that exist in their order; an unknown id shows General", () => {
    expect(shownSections().map((s) => s.label)).toEqual(["General", "Default apps", "Dock", "Connect agents", "Code hosting", "Dictation", "Projects", "Browser & links", "Updates", "Shortcuts"]);
    expect(sectionToShow("dock")).toBe("dock");
    expect(sectionToShow("nowhere")).toBe("general");
    expect(sectionToShow("voice")).toBe("voice");
    // A listed section whose area is not in this build falls back too.
    expect(sectionToShow("webapps")).toBe("general");
  });

  it("marks every section with a drawn icon, never a letter", () => {
    render(<SettingsApp viewId="v1" visible />);
    if (!screen.queryByRole("navigation", { name: "Settings sections" })) fireEvent.click(screen.getByRole("button", { name: "Settings sections" }));
    const nav = screen.getByRole("navigation", { name: "Settings sections" });
    const marks = [...nav.querySelectorAll("button")].map((b) => [b.textContent, b.firstElementChild?.tagName.toLowerCase()]);
    expect(marks).toEqual(shownSections().map((s) => [s.label, "svg"]));
  });

  it("opens on the current section and switches with the side column", () => {
    useUi.getState().setSettingsSection("dock");
    render(<SettingsApp viewId="v1" visible />);
    // A narrow view keeps the sections in a drawer behind the header's button.
    if (!screen.queryByRole("navigation", { name: "Settings sections" })) fireEvent.click(screen.getByRole("button", { name: "Settings sections" }));
    const nav = screen.getByRole("navigation", { name: "Settings sections" });
    expect(nav.querySelector("[aria-current=page]")?.textContent).toBe("Dock");
    fireEvent.click(screen.getByRole("button", { name: "Shortcuts" }));
    expect(useUi.getState().settingsSection).toBe("shortcuts");
    expect(document.querySelector("[data-settings-section-body=shortcuts]")).not.toBeNull();
    expect(document.querySelector("[data-column-drawer]")).toBeNull();
  });

  it.each([
    ["general", "General"],
    ["dock", "Dock"],
    ["projects", "Projects"],
    ["shortcuts", "Shortcuts"],
    ["browser", "Browser & links"],
  ] as const)("the frame puts no title of its own above the %s section", async (id, label) => {
    useUi.getState().setSettingsSection(id);
    render(<SettingsApp viewId="v1" visible />);
    if (id === "browser") await screen.findByRole("heading", { name: "Browser" });
    expect(document.querySelector("[data-settings-current]")?.getAttribute("data-settings-current")).toBe(id);
    expect(screen.queryByRole("heading", { name: label })).toBeNull();
  });

  it("Code hosting opens with its own title", async () => {
    useUi.getState().setSettingsSection("codeHosting");
    render(<SettingsApp viewId="v1" visible />);
    const titles = await screen.findAllByRole("heading", { name: "Code hosting" });
    expect(titles).toHaveLength(1);
    expect(titles[0]!.closest("[data-testid=settings-code-hosting]")).not.toBeNull();
  });

  it("the Shortcuts section lists the shortcut catalogue's groups with their notes, in this platform's key names", () => {
    useUi.getState().setSettingsSection("shortcuts");
    render(<SettingsApp viewId="v1" visible />);
    const body = document.querySelector("[data-settings-section-body=shortcuts]")!;
    const groups = [...body.querySelectorAll("section")];
    const titles = groups.map((g) => g.getAttribute("aria-label"));
    expect(titles).toEqual(shortcutCatalogue("Ctrl+Alt+Space").map((g) => g.group).filter((t) => titles.includes(t)));
    const rows = (title: string) =>
      [...body.querySelectorAll(`section[aria-label='${title}'] dl > div`)].map((r) => [r.querySelector("dt")?.textContent, r.querySelector("kbd")?.textContent]);
    // Keys that are no command of the palette are listed too.
    expect(rows("General")).toContainEqual(["Show all commands", "Ctrl+K"]);
    const board = body.querySelector("section[aria-label='On a board']")!;
    expect(board.querySelector("p")?.textContent).toBe("While the board has the keyboard focus.");
    expect(rows("On a board")).toContainEqual(["Select the nearest card in that direction", "Alt+Arrow keys"]);
    expect(rows("On a board")).toContainEqual(["Menu of the selection", "Shift+F10"]);
    expect(rows("View")).toContainEqual(["Swap panel with focused view", "Ctrl+Alt+Enter"]);
    expect(rows("Dictation")).toContainEqual(["Cancel dictation", "Esc while dictating"]);
  });

  it("the Appearance hint and the dock section's text read as written, with the link to Web apps", () => {
    render(<SettingsApp viewId="v1" visible />);
    expect(screen.getByText("System follows the desktop's light/dark automatically, including scheduled switching.")).toBeTruthy();
    cleanup();
    useUi.getState().setSettingsSection("dock");
    render(<SettingsApp viewId="v1" visible />);
    const link = screen.getByRole("button", { name: "Settings › Web apps" });
    expect(link.parentElement?.textContent).toBe(
      "Drag icons up or down in the dock, or right-click the dock, to change the same list. A hidden app still opens with its shortcut, the command palette and " +
        "the menus (Activity: View › Activity; Send feedback: Help › Send Feedback…). Web apps are ordered per workspace Settings › Web apps.",
    );
  });

  it("moving Browser down stores the whole effective order; the first row cannot move up", () => {
    useUi.getState().setSettingsSection("dock");
    render(<SettingsApp viewId="v1" visible />);
    expect(dockRows().slice(0, 6)).toEqual(["files", "browser", "terminal", "boards", "git", "pulls"]);
    expect((screen.getByRole("button", { name: "Move Files up" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Reset to default order" }) as HTMLButtonElement).disabled).toBe(true);
    const all = dockRows();
    fireEvent.click(screen.getByRole("button", { name: "Move Browser down" }));
    const order = useSettings.getState().settings.dock?.order;
    expect(order).toEqual(["files", "terminal", "browser", "boards", "git", "pulls", ...all.slice(6)]);
    expect(dockRows().slice(0, 3)).toEqual(["files", "terminal", "browser"]);
    expect((screen.getByRole("button", { name: "Reset to default order" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("hiding an app and resetting the order keeps it hidden and drops the order", () => {
    useUi.getState().setSettingsSection("dock");
    render(<SettingsApp viewId="v1" visible />);
    fireEvent.click(screen.getByRole("switch", { name: "Show Terminal in the dock" }));
    fireEvent.click(screen.getByRole("button", { name: "Move Source control down" }));
    expect(useSettings.getState().settings.dock).toEqual({ order: expect.any(Array), hidden: ["terminal"] });
    expect(screen.getByText("Hidden from the dock · Ctrl+`")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reset to default order" }));
    expect(useSettings.getState().settings.dock).toEqual({ hidden: ["terminal"] });
    const settings = screen.getByRole("switch", { name: "Settings is always in the dock" }) as HTMLButtonElement;
    expect(settings.disabled).toBe(true);
    expect(settings.getAttribute("aria-checked")).toBe("true");
  });

  it("with terminal notifications off the quiet-program switch is disabled but keeps its value", () => {
    act(() => useSettings.getState().update({ terminalNotifications: "all", terminalNotifyOnSilence: true }));
    render(<SettingsApp viewId="v1" visible />);
    fireEvent.click(screen.getByRole("radio", { name: "Off" }));
    const quiet = screen.getByRole("switch", { name: "Also when a program goes quiet" }) as HTMLButtonElement;
    expect(quiet.disabled).toBe(true);
    expect(quiet.getAttribute("aria-checked")).toBe("true");
    expect(useSettings.getState().settings.terminalNotifications).toBe("off");
  });

  it("the stage rows write the whole stage object", () => {
    render(<SettingsApp viewId="v1" visible />);
    fireEvent.change(screen.getByRole("combobox", { name: "Move the stage with" }), { target: { value: "off" } });
    expect(useSettings.getState().settings.stage).toEqual({ newWindowMode: "fit", modifier: "off", centerFocused: false });
  });

  it("a recent folder open in this window is not listed under Recent", async () => {
    const { useProjects } = await import("../shell/stores/projects");
    useProjects.setState({ order: ["/w/a"], items: { "/w/a": { root: "/w/a", name: "a", color: "#000", files: [], loading: false, expanded: {} } } });
    act(() => useSettings.getState().update({ recentProjects: ["/w/a", "/w/b"] }));
    useUi.getState().setSettingsSection("projects");
    render(<SettingsApp viewId="v1" visible />);
    expect([...document.querySelectorAll("[data-recent-row]")].map((e) => e.getAttribute("data-recent-row"))).toEqual(["/w/b"]);
    expect(screen.getByText("Ctrl+1")).toBeTruthy();
    useProjects.setState({ order: [], items: {} });
  });
});
