import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { voice } from "./client";
import VoiceSettings from "./VoiceSettings";

afterEach(() => {
  cleanup();
  resetSettingsForTests();
  vi.restoreAllMocks();
});

it("the model shown in use without a choice becomes the choice when its radio is clicked", async () => {
  // The browser preview's client: the base model installed, nothing chosen, another recommended.
  await voice.download("base-q5_1");
  render(<VoiceSettings />);
  const radio = await screen.findByRole("radio", { name: "Use Whisper base (q5)" });
  await waitFor(() => expect((radio as HTMLInputElement).checked).toBe(true));
  expect(screen.getByText(/· in use/).closest("[data-voice-model]")?.getAttribute("data-voice-model")).toBe("base-q5_1");
  expect((useSettings.getState().settings.voice as { model?: string } | undefined)?.model ?? "").toBe("");
  fireEvent.click(radio);
  expect((useSettings.getState().settings.voice as { model?: string }).model).toBe("base-q5_1");
});

it("the microphone choice offers the system default, naming the default device, then every listed device", async () => {
  render(<VoiceSettings />);
  const select = (await screen.findByRole("combobox", { name: "Microphone" })) as HTMLSelectElement;
  await waitFor(() => expect(select.options.length).toBe(3));
  expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
    ["", "System default (Built-in Microphone (preview))"],
    ["preview-builtin", "Built-in Microphone (preview)"],
    ["preview-usb", "USB Microphone (preview)"],
  ]);
  fireEvent.change(select, { target: { value: "preview-builtin" } });
  expect((useSettings.getState().settings.voice as { device?: string }).device).toBe("preview-builtin");
});

it("a stored language code that is not offered is shown as its own choice", async () => {
  useSettings.setState((s) => ({ settings: { ...s.settings, voice: { version: 2, language: "eo" } } }));
  render(<VoiceSettings />);
  const select = (await screen.findByRole("combobox", { name: "Language" })) as HTMLSelectElement;
  expect(select.value).toBe("eo");
  expect([...select.options].slice(0, 3).map((o) => o.textContent)).toEqual(["Automatic", "Language code “eo”", "English"]);
  // The languages to choose among are offered only while the language is detected.
  expect(screen.queryByText("Languages you dictate in")).toBeNull();
});

it("with nothing installed the model in use, the recommended one, is marked in use", async () => {
  const real = voice.catalog;
  vi.spyOn(voice, "catalog").mockImplementation(async () => {
    const c = await real();
    return { ...c, models: c.models.map((m) => ({ ...m, installed: false })) };
  });
  render(<VoiceSettings />);
  const marked = await screen.findByText(/· in use/);
  expect(marked.closest("[data-voice-model]")?.getAttribute("data-voice-model")).toBe("large-v3-turbo-q5_0");
  expect(screen.getAllByText(/· in use/)).toHaveLength(1);
});

it("a remembered microphone that is not listed gets no choice of its own", async () => {
  useSettings.setState((s) => ({ settings: { ...s.settings, voice: { version: 2, device: "alsa:gone" } } }));
  render(<VoiceSettings />);
  const select = (await screen.findByRole("combobox", { name: "Microphone" })) as HTMLSelectElement;
  await waitFor(() => expect(select.options.length).toBe(3));
  expect([...select.options].map((o) => o.value)).toEqual(["", "preview-builtin", "preview-usb"]);
});

// A catalogue failure while a download runs replaces the list; the download's own failure
// clears it (its message comes with the event), a cancelled one does not.
it.each([
  ["download failed: HTTP 404 Not Found", true],
  ["cancelled", false],
])("a download ending with %j shows the list again: %s", async (failure, listed) => {
  const real = voice.catalog;
  let calls = 0;
  vi.spyOn(voice, "catalog").mockImplementation(() => (++calls === 2 ? Promise.reject("the catalogue is unreadable") : real()));
  let listener: ((p: { id: string; received: number; total: number; state: "error" }) => void) | undefined;
  vi.spyOn(voice, "onDownload").mockImplementation(async (l) => ((listener = l), () => {}));
  let end: (e: unknown) => void = () => {};
  vi.spyOn(voice, "download").mockImplementation(() => new Promise((_, reject) => (end = reject)));
  render(<VoiceSettings />);
  fireEvent.click((await screen.findAllByRole("button", { name: "Download" }))[0]);
  // The download's event fetches the catalogue again, and that fetch fails.
  listener!({ id: "large-v3-turbo-q5_0", received: 0, total: 1, state: "error" });
  await screen.findByText("the catalogue is unreadable");
  end(failure);
  if (listed) await waitFor(() => expect(screen.queryByText("the catalogue is unreadable")).toBeNull());
  else {
    await waitFor(() => expect(calls).toBeGreaterThanOrEqual(3));
    expect(screen.getByText("the catalogue is unreadable")).toBeTruthy();
  }
});
