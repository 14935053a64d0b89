import { describe, expect, it } from "vitest";
import { clock, preview } from "./Indicator";
import { configOf, spaced, vocabularyTerms, voicePrefsOf } from "./settings";

describe("dictation text", () => {
  it.each([
    ["hello", "world", " world"],
    ["call(", "world", "world"],
    ["", "world", "world"],
    ["end ", "world", "world"],
    ["word", ", then", ", then"],
    ["path/", "x", "x"],
    ["word", "", ""],
  ])("after %j, %j becomes %j", (before, text, want) => {
    expect(spaced(before, text)).toBe(want);
  });

  it("shows the clock and a long preview's end", () => {
    expect(clock(65.9)).toBe("1:05");
    expect(clock(-3)).toBe("0:00");
    const long = "x".repeat(80) + "y".repeat(220);
    expect(preview(long)).toBe(`…${"y".repeat(220)}`);
    expect(preview("short")).toBe("short");
  });
});

describe("dictation settings", () => {
  it("normalises the stored object and builds the back end's record", () => {
    const prefs = voicePrefsOf({ engine: "cloud", cloudProvider: "custom", cloudBaseUrl: "http://127.0.0.1:9", vocabulary: "# terms\nKubernetes, gRPC\n" });
    expect(prefs.engine).toBe("cloud");
    expect(vocabularyTerms(prefs.vocabulary)).toEqual(["Kubernetes", "gRPC"]);
    const c = configOf(prefs, "");
    expect(c.cloudBaseUrl).toBe("http://127.0.0.1:9");
    expect(c.device).toBeNull();
    expect(configOf({ ...prefs, cloudProvider: "openai" }, "").cloudBaseUrl).toBeNull();
    expect(voicePrefsOf(undefined).engine).toBe("local");
  });
});
