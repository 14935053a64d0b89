import { describe, expect, it } from "vitest";
import { exitLine, keptMessage, runningText, stopsRunningText, tabTitle } from "./texts";

describe("running text", () => {
  it.each<[string, (string | null)[], string]>([
    ["one named", ["vim"], "A terminal is running vim"],
    ["one unnamed", ["?"], "A terminal is running a program"],
    ["several unnamed", ["", null], "2 terminals are running programs"],
    ["repeated names are counted", ["vim", "vim", "node"], "3 terminals are running: vim ×2, node"],
    [
      "at most four names, the rest counted with the unnamed",
      ["vim", "vim", "", "node", "a", "b", "c"],
      "7 terminals are running: vim ×2, node, a, b and 2 more",
    ],
  ])("%s", (_n, names, want) => expect(runningText(names)).toBe(want));

  it("the stop text says who stops", () => {
    expect(stopsRunningText(["vim"])).toBe("A terminal is running vim. It stops.");
    expect(stopsRunningText(["vim", "top"])).toBe("2 terminals are running: vim, top. They stop.");
  });
});

describe("tab title", () => {
  const base = { root: "/p", cwd: "/p", shell: "/bin/bash" };
  it.each<[string, Parameters<typeof tabTitle>[0], string]>([
    ["custom wins", { ...base, customTitle: " mine ", oscTitle: "osc" }, "mine"],
    ["then the shell's title", { ...base, oscTitle: "osc" }, "osc"],
    ["blank titles count as none", { ...base, customTitle: " ", oscTitle: "" }, "bash"],
    ["then the folder below the root", { ...base, cwd: "/p/src/lib" }, "lib"],
    ["then the shell", base, "bash"],
    ["else terminal", { ...base, shell: "" }, "terminal"],
    ["the set title over the folder", { ...base, cwd: "/p/src", oscTitle: "build" }, "build"],
    ["the folder over the shell", { ...base, cwd: "/p/src", shell: "/usr/bin/zsh" }, "src"],
    ["the user's name over everything", { ...base, cwd: "/p/src", oscTitle: "build", customTitle: "server" }, "server"],
  ])("%s", (_n, tab, want) => expect(tabTitle(tab)).toBe(want));
});

describe("notices", () => {
  it("exit line with and without a code", () => {
    expect(exitLine(2)).toBe("\r\n\x1b[2m[Process exited with code 2] Press Enter to restart.\x1b[0m\r\n");
    expect(exitLine(null)).toContain("[Process exited] Press Enter");
  });
  it("kept message lists two processes and counts the rest", () => {
    const long = "x".repeat(70);
    const list = [
      { pid: 1, command: long },
      { pid: 2, command: "sleep 300" },
      { pid: 3, command: "tail -f" },
    ];
    expect(keptMessage(list, false, "bash")).toBe(
      `3 processes kept running after closing “bash”: ${"x".repeat(60)}… (pid 1), sleep 300 (pid 2) and 1 more`,
    );
    expect(keptMessage(list.slice(1, 2), true, "t")).toBe("1 process kept running after restarting “t”: sleep 300 (pid 2)");
  });
  it.each([
    ["60 astral characters stay whole", "🚀".repeat(60), "🚀".repeat(60)],
    ["61 astral characters cut after the 60th", "🚀".repeat(61), `${"🚀".repeat(60)}…`],
    ["a pair straddling the 60th unit is kept whole", `${"a".repeat(59)}😀bc`, `${"a".repeat(59)}😀…`],
  ])("kept command cut counts characters: %s", (_name, command, shown) => {
    expect(keptMessage([{ pid: 9, command }], false, "t")).toBe(`1 process kept running after closing “t”: ${shown} (pid 9)`);
  });
});
