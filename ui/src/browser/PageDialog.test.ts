import { describe, expect, it } from "vitest";
import { acceptsLine, cancelAnswer, dialogOf, dialogTitle, submitAnswer, type PageDialogInfo } from "./PageDialog";
import type { TabInfo } from "./api";

const d = (over: Partial<PageDialogInfo>): PageDialogInfo => ({ id: 7, kind: "alert", origin: "http://a.test:8080", message: "Hi", count: 1, ...over });

describe("page dialogs", () => {
  it("titles say who asks and for what", () => {
    const cases: [Partial<PageDialogInfo>, string][] = [
      [{}, "a.test:8080 says"],
      [{ kind: "confirm", origin: "null" }, "This page says"],
      [{ kind: "prompt", origin: "" }, "This page says"],
      [{ kind: "auth" }, "Sign in to a.test:8080"],
      [{ kind: "auth", popup: true }, "Sign-in pop-up · Sign in to a.test:8080"],
      [{ kind: "file" }, "a.test:8080 asks for a file"],
      [{ kind: "file", multiple: true }, "a.test:8080 asks for files"],
      [{ kind: "file", multiple: true, directories: true }, "a.test:8080 asks for a folder"],
    ];
    for (const [over, title] of cases) expect(dialogTitle(d(over))).toBe(title);
  });

  it("a file chooser says what it accepts", () => {
    expect(acceptsLine(d({ kind: "file", accept: [".png", "image/jpeg"] }))).toBe("Accepts .png, image/jpeg");
    expect(acceptsLine(d({ kind: "file", multiple: true }))).toBe("Any file · several at once");
    expect(acceptsLine(d({ kind: "file", directories: true }))).toBe("Any folder");
  });

  it("answers carry what each kind needs", () => {
    const fields = { text: "Bo", username: "", password: "pw", mute: false };
    expect(submitAnswer(d({}), fields)).toEqual({ accept: true });
    expect(submitAnswer(d({ kind: "prompt" }), fields)).toEqual({ accept: true, text: "Bo" });
    expect(submitAnswer(d({ kind: "confirm" }), { ...fields, mute: true })).toEqual({ accept: true, mute: true });
    expect(submitAnswer(d({ kind: "auth" }), fields)).toBe("focus-user");
    expect(submitAnswer(d({ kind: "auth" }), { ...fields, username: "ann" })).toEqual({ accept: true, username: "ann", password: "pw" });
    expect(submitAnswer(d({ kind: "file" }), fields)).toBe("choose");
    expect(cancelAnswer(d({ kind: "confirm" }), true)).toEqual({ accept: false, mute: true });
    expect(cancelAnswer(d({ kind: "auth" }), true)).toEqual({ accept: false });
    expect(cancelAnswer(d({ kind: "prompt" }), false)).toEqual({ accept: false });
  });

  it("only a well-formed dialog record counts", () => {
    const tab = (dialog: unknown) => ({ id: "t", dialog }) as unknown as TabInfo;
    expect(dialogOf(tab(null))).toBeNull();
    expect(dialogOf(tab({ id: "1", kind: "alert" }))).toBeNull();
    expect(dialogOf(tab({ id: 1, kind: "modal" }))).toBeNull();
    expect(dialogOf(tab({ id: 1, kind: "prompt" }))?.kind).toBe("prompt");
  });
});
