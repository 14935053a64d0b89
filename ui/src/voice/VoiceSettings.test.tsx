import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import { voice } from "./client";
import VoiceSettings from "./VoiceSettings";

afterEach(() => {
  cleanup();
  resetSettingsForTests();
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
