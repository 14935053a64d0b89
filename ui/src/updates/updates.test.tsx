import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, settle } from "../native/testing/fakeShell";
import type { UpdateStatus } from "./client";

type Client = typeof import("./client");

const base: UpdateStatus = {
  version: "1.1.3",
  active: true,
  inactiveReason: null,
  channel: "stable",
  autoDownload: true,
  phase: "idle",
  available: null,
  progress: null,
  lastCheck: null,
  error: null,
  whenIdle: false,
  whatsNew: null,
  installedNotes: null,
  needsMove: false,
};
const release = (extra: Partial<NonNullable<UpdateStatus["available"]>> = {}) => ({ version: "1.2.0", notes: "New things", date: null, required: false, ...extra });
const st = (extra: Partial<UpdateStatus>): UpdateStatus => ({ ...base, ...extra });

async function load(answer?: (cmd: string, args: any) => unknown) {
  const shell = installFakeShell({ label: "main", answer });
  const client: Client = await import("./client");
  const ui = await import("./area");
  return { shell, client, ui };
}

beforeEach(() => vi.resetModules());
afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("texts derived from the status", () => {
  it("chip labels and actions by phase", async () => {
    const { client } = await load();
    const cases: [Partial<UpdateStatus>, ReturnType<Client["chipOf"]>][] = [
      [{ phase: "ready" }, null],
      [{ phase: "ready", available: release(), active: false }, null],
      [{ phase: "ready", available: release() }, { label: "Update ready · Restart (kivo 1.2.0)", action: "restart" }],
      [{ phase: "ready", available: release(), whenIdle: true }, { label: "Update 1.2.0 · restarts when terminals are idle", action: "none" }],
      [{ phase: "available", available: release() }, { label: "Update available · Download kivo 1.2.0", action: "download" }],
      [{ phase: "downloading", available: release(), progress: { done: 5, total: 4 } }, { label: "Downloading kivo 1.2.0 100%", action: "none" }],
      [{ phase: "downloading", available: release(), progress: { done: 5, total: null } }, { label: "Downloading kivo 1.2.0", action: "none" }],
      [{ phase: "installing", available: release() }, { label: "Installing kivo 1.2.0…", action: "none" }],
      [{ phase: "upToDate", available: release() }, null],
    ];
    for (const [extra, want] of cases) expect(client.chipOf(st(extra)), JSON.stringify(extra)).toEqual(want);
    expect(client.chipOf(null)).toBeNull();
  });

  it("the busy-terminals sentence", async () => {
    const { client } = await load();
    const cases: [string[], string][] = [
      [[], ""],
      [["node", "node", "", "vim", "a", "b", "c"], "7 terminals are running: node ×2, vim, a, b and 2 more"],
      [["?"], "A terminal is running a program"],
      [["", "?"], "2 terminals are running programs"],
      [["npm"], "A terminal is running npm"],
      [["npm", "make"], "2 terminals are running: npm, make"],
    ];
    for (const [programs, want] of cases) expect(client.runningText(programs)).toBe(want);
  });

  it("the hint of the Version row, first rule that applies", async () => {
    const { client } = await load();
    const time = () => "09:05";
    const cases: [UpdateStatus | null, boolean, string][] = [
      [null, false, "Loading…"],
      [st({ active: false, inactiveReason: "not running from an installed app" }), false, "Updates are off here (not running from an installed app)."],
      [st({ active: false }), false, "Updates are off here (not an installed app)."],
      [st({ phase: "idle" }), true, "Checking for updates…"],
      [st({ phase: "ready", whenIdle: true, available: release() }), false, "kivo 1.2.0 installs when no terminal is busy."],
      [st({ phase: "downloading", available: release(), progress: { done: 5, total: 4 } }), false, "Downloading kivo 1.2.0 · 125%"],
      [st({ phase: "downloading", available: release(), progress: { done: 5, total: null } }), false, "Downloading kivo 1.2.0…"],
      [st({ phase: "ready", available: release(), error: "install failed: dpkg failed: no space" }), false, "kivo 1.2.0 could not be installed (dpkg failed: no space). Restart to try again."],
      [st({ phase: "ready", available: release() }), false, "kivo 1.2.0 is ready. It installs when you restart or quit kivo."],
      [st({ phase: "available", available: release() }), false, "kivo 1.2.0 is available."],
      [st({ phase: "error", error: "timed out" }), false, "Couldn't check for updates: timed out"],
      [st({ phase: "error" }), false, "Couldn't check for updates: unknown error"],
      [st({ phase: "upToDate", lastCheck: 1 }), false, "kivo is up to date · checked 09:05."],
      [st({ phase: "upToDate" }), false, "kivo is up to date."],
      [st({ phase: "installing" }), false, "kivo checks for updates at start and every few hours."],
    ];
    for (const [status, checking, want] of cases) expect(client.versionHint(status, checking, time)).toBe(want);
  });
});

describe("screens", () => {
  it("the chip follows the status events and its click sends the command of its action", async () => {
    const { shell, client, ui } = await load((cmd) => (cmd === "updates_status" ? st({}) : null));
    await client.startUpdates();
    render(<ui.UpdateChip />);
    expect(document.querySelector("[data-update-chip]")).toBeNull();
    shell.deliver("updates:state", st({ phase: "available", available: release() }));
    await settle();
    const chip = await screen.findByRole("button", { name: "Update available · Download kivo 1.2.0" });
    expect(chip.getAttribute("data-update-chip")).toBe("available");
    fireEvent.pointerEnter(chip);
    expect(document.querySelector("[data-dock-tip]")?.textContent).toBe("Update available · Download kivo 1.2.0");
    expect(document.querySelector("[data-dock-tip] .text-faint")).toBeNull();
    fireEvent.pointerLeave(chip);
    fireEvent.click(chip);
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toContain("updates_download");
    shell.deliver("updates:state", st({ phase: "ready", available: release(), whenIdle: true }));
    await settle();
    const idle = screen.getByRole("button", { name: "Update 1.2.0 · restarts when terminals are idle" });
    expect(idle.getAttribute("aria-disabled")).toBe("true");
    // The dock's own tooltip beside the chip, with the way out in a quieter tail.
    expect(idle.hasAttribute("title")).toBe(false);
    fireEvent.pointerEnter(idle);
    const tip = document.querySelector<HTMLElement>("[data-dock-tip]")!;
    expect(tip.textContent).toBe("Update 1.2.0 · restarts when terminals are idle · click to cancel");
    expect(tip.querySelector(".text-faint")?.textContent).toBe(" · click to cancel");
    fireEvent.pointerLeave(idle);
    expect(document.querySelector("[data-dock-tip]")).toBeNull();
    fireEvent.click(idle);
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toContain("updates_cancel_idle");
  });

  it("an inactive status shows no chip", async () => {
    const { client, ui } = await load();
    client.useUpdates.getState().set(st({ active: false, inactiveReason: "not running from an installed app", available: release(), phase: "ready" }));
    render(<ui.UpdateChip />);
    expect(document.querySelector("[data-update-chip]")).toBeNull();
  });

  it.each([
    [true, true, false],
    [false, true, false],
  ])("the settings section with updates active %j shows automatic download on: %j (switch disabled: %j)", async (active, shownOn, disabled) => {
    const { client } = await load();
    const { default: UpdatesSettings } = await import("./components/UpdatesSettings");
    const { useSettings } = await import("../shell/stores/settings");
    // Held in the store only: nothing is written, so no call reaches the next test's shell.
    useSettings.setState((s) => ({ settings: { ...s.settings, updates: { autoDownload: true, channel: "stable" } } }) as never);
    client.useUpdates.getState().set(st({ active, inactiveReason: active ? null : "not running from an installed app" }));
    render(<UpdatesSettings />);
    const sw = screen.getByRole("switch", { name: "Automatically download updates" }) as HTMLButtonElement;
    expect(sw.getAttribute("aria-checked")).toBe(String(shownOn));
    expect(sw.disabled).toBe(disabled);
    if (!active) expect(screen.getByText("Updates are off here (not running from an installed app).")).toBeTruthy();
  });

  it("a required release shows only the blocking screen; Update now downloads it", async () => {
    const { shell, client, ui } = await load();
    client.useUpdates.getState().set(st({ phase: "available", autoDownload: false, available: release({ required: true }), whatsNew: { version: "1.1.3", notes: "x" } }));
    render(<ui.UpdateOverlays />);
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.getAttribute("aria-labelledby")).toBe("kivo-unsupported-title");
    expect(document.getElementById("kivo-unsupported-title")!.textContent).toBe("This version of kivo is no longer supported");
    expect(dialog.textContent).toContain("kivo 1.1.3 has to be updated to keep working (kivo 1.2.0 is ready). Your projects and files are not touched.");
    expect(document.activeElement).toBe(dialog);
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["updates_download"]);
    client.useUpdates.getState().set(st({ phase: "downloading", available: release({ required: true }), progress: { done: 5, total: 4 } }));
    await settle();
    expect(screen.getByRole("alertdialog").textContent).toContain("Downloading… 125%");
    expect(screen.queryByRole("button", { name: "Update now" })).toBeNull();
  });

  it("what's new with only white space reads as fixes; closing marks it seen", async () => {
    const { shell, client, ui } = await load();
    client.useUpdates.getState().set(st({ whatsNew: { version: "1.1.3", notes: "  \n " } }));
    render(<ui.UpdateOverlays />);
    const card = await screen.findByRole("status", { name: "What's new in kivo 1.1.3" });
    expect(card.textContent).toContain("Fixes and improvements.");
    fireEvent.click(screen.getByRole("button", { name: "Close What's new" }));
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["updates_whats_new_seen"]);
  });

  it("the restart question asked from the blocking screen lies above it, and Restart now installs", async () => {
    const { shell, client, ui } = await load((cmd, args) =>
      cmd === "updates_install" && !args.force && !args.whenIdle ? { busy: 1, programs: ["npm"], scheduled: false } : { busy: 0, programs: [], scheduled: false },
    );
    const { DialogHost } = await import("../shell/notices/DialogHost");
    client.useUpdates.getState().set(st({ phase: "ready", available: release({ required: true }) }));
    render(
      <>
        <DialogHost />
        <ui.UpdateOverlays />
      </>,
    );
    const blocking = await screen.findByRole("alertdialog", { name: "This version of kivo is no longer supported" });
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    const restart = await screen.findByRole("button", { name: "Restart now" });
    // Both layers are fixed over the window: the question's must be the higher one.
    const layerOf = (el: HTMLElement) => {
      for (let e: HTMLElement | null = el; e; e = e.parentElement) if (e.style.zIndex) return Number(e.style.zIndex);
      return 0;
    };
    expect(layerOf(restart)).toBeGreaterThan(layerOf(blocking));
    fireEvent.click(restart);
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "updates_install").map((c) => c.args)).toEqual([
      { force: false, whenIdle: false },
      { force: true, whenIdle: false },
    ]);
  });

  it("the same question asked from elsewhere stays with the other dialogs", async () => {
    const { client } = await load(() => ({ busy: 1, programs: [], scheduled: false }));
    const { useUi } = await import("../shell/stores/ui");
    await client.restartToUpdate();
    expect(useUi.getState().dialog?.overScreen).toBeUndefined();
  });

  it("restart with busy terminals asks first; Restart when idle arms the idle install", async () => {
    const { shell, client } = await load((cmd, args) =>
      cmd === "updates_install" && !args.force && !args.whenIdle ? { busy: 1, programs: [], scheduled: false } : { busy: 0, programs: [], scheduled: false },
    );
    const { useUi } = await import("../shell/stores/ui");
    await client.restartToUpdate();
    const dialog = useUi.getState().dialog;
    expect(dialog?.kind).toBe("confirm");
    expect(dialog?.title).toBe("kivo will restart");
    expect(dialog && "message" in dialog ? dialog.message : "").toBe("A terminal is running a program. Restarting closes every terminal and stops what runs in it.");
    if (dialog?.kind !== "confirm") throw new Error("no confirmation");
    expect(dialog.confirmLabel).toBe("Restart now");
    dialog.alternate!.run();
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "updates_install").map((c) => c.args)).toEqual([
      { force: false, whenIdle: false },
      { force: false, whenIdle: true },
    ]);
    dialog.onConfirm!();
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "updates_install").at(-1)!.args).toEqual({ force: true, whenIdle: false });
  });
});
