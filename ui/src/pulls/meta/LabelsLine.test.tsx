import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

const sent: { name: string; args: Record<string, unknown> }[] = [];
let answer: (name: string) => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../../native", () => ({
  inDesktopShell: true,
  backend: {},
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    sent.push({ name, args });
    return answer(name);
  },
}));

import { LabelsLine } from "./LabelsEditor";

const flush = () => new Promise((r) => setTimeout(r, 0));
let n = 0;
const detail = (editLabels: boolean, canUpdate = true) => ({
  key: `git.example/team/app#${++n}`, number: n, project: "team/app", labels: [{ name: "bug", color: "d73a4a" }],
  capabilities: { editLabels }, viewer: { canUpdate },
});

afterEach(cleanup);
beforeEach(() => {
  sent.length = 0;
});

test("the milestone the pull request carries shows beside its labels, also to a reader who cannot edit them", async () => {
  answer = () => Promise.resolve({ labels: [], milestones: [], current: { id: "3", title: "v1.2" } });
  const d = detail(true, false);
  const first = render(<LabelsLine detail={d} onDetail={() => undefined} />);
  await act(flush);
  expect(screen.getByText("Milestone: v1.2")).toBeTruthy();
  expect(screen.queryByText("Edit labels")).toBeNull();
  // Shown again within five minutes, the kept choices answer.
  first.unmount();
  render(<LabelsLine detail={d} onDetail={() => undefined} />);
  await act(flush);
  expect(screen.getByText("Milestone: v1.2")).toBeTruthy();
  expect(sent.filter((c) => c.name === "pr_labels_options")).toEqual([{ name: "pr_labels_options", args: { key: d.key } }]);
});

test.each([
  ["a host without labels asks nothing", false, () => Promise.resolve({ labels: [], milestones: [], current: { id: "1", title: "x" } }), 0],
  ["no milestone", true, () => Promise.resolve({ labels: [], milestones: [], current: null }), 1],
  ["choices that could not be read", true, () => Promise.reject(new Error("network:down")), 1],
] as const)("%s: no milestone shown", async (_what, editLabels, reply, asked) => {
  answer = reply;
  render(<LabelsLine detail={detail(editLabels)} onDetail={() => undefined} />);
  await act(flush);
  expect(screen.queryByText(/^Milestone:/)).toBeNull();
  expect(sent.filter((c) => c.name === "pr_labels_options").length).toBe(asked);
});
