import { expect, test, vi } from "vitest";

// A stand-in pulls client: the marks it answers, and the one listener it was handed.
const docs = [{ seen: { "h/o/r#1": { u: "t1", m: 1 } }, baselinedAt: {} }, { seen: { "h/o/r#1": { u: "t2", m: 2 } }, baselinedAt: {} }];
let reads = 0;
let heard: (() => void) | null = null;
const off = vi.fn();
const onSeenChanged = vi.fn((callback: () => void) => {
  heard = callback;
  return Promise.resolve(off);
});
vi.mock("../client", () => ({
  pullsClient: {
    seenGet: () => Promise.resolve(docs[Math.min(reads++, docs.length - 1)]),
    onSeenChanged: (callback: () => void) => onSeenChanged(callback),
  },
}));

const { startSeen, useSeen } = await import("./seen");

test("the first user reads the marks and follows their changes through the client; the last one stops following", async () => {
  const stopFirst = startSeen();
  const stopSecond = startSeen();
  await vi.waitFor(() => expect(useSeen.getState().doc).toEqual(docs[0]));
  expect(onSeenChanged).toHaveBeenCalledTimes(1);

  // Another window marked a pull request as seen: the marks are read again.
  heard!();
  await vi.waitFor(() => expect(useSeen.getState().doc).toEqual(docs[1]));

  stopFirst();
  stopFirst();
  expect(off).not.toHaveBeenCalled();
  stopSecond();
  expect(off).toHaveBeenCalledTimes(1);

  // A later user follows anew.
  const stopThird = startSeen();
  await vi.waitFor(() => expect(onSeenChanged).toHaveBeenCalledTimes(2));
  stopThird();
  await vi.waitFor(() => expect(off).toHaveBeenCalledTimes(2));
});
