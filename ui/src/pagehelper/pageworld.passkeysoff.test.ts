import { beforeAll, expect, it, vi } from "vitest";
import { RELAY_EVENT } from "./relay";

// Without the host's "observe" the page world leaves the page's passkey methods as they are:
// nothing is wrapped, nothing reported, and the page's own capabilities answer.
vi.mock("./pageworldPlaces", () => ({ PASSKEYS_TEXT: "off", NONCE_TEXT: "n0" }));

const reports: Record<string, unknown>[] = [];
const refusal = Object.assign(new Error("no"), { name: "NotAllowedError" });
const refuse = () => Promise.reject(refusal);
const nativeCaps = { passkeyPlatformAuthenticator: true, conditionalGet: true };
const getClientCapabilities = () => Promise.resolve(nativeCaps);

beforeAll(async () => {
  Object.defineProperty(navigator, "credentials", { value: { get: refuse, create: refuse }, configurable: true });
  (window as unknown as Record<string, unknown>).PublicKeyCredential = { getClientCapabilities };
  document.addEventListener(RELAY_EVENT, (e) => reports.push(JSON.parse((e as CustomEvent<string>).detail)));
  await import("./pageworld");
});

it("keeps the page's own credential methods and reports no failure", async () => {
  const creds = navigator.credentials as unknown as Record<string, (o: unknown) => Promise<unknown>>;
  expect(creds.get).toBe(refuse);
  expect(creds.create).toBe(refuse);
  await expect(creds.get({ publicKey: {} })).rejects.toBe(refusal);
  await expect(creds.create({ publicKey: {} })).rejects.toBe(refusal);
  expect(reports.filter((r) => r.k === "passkey")).toEqual([]);
});

it("lets the page's own capabilities answer", async () => {
  const cls = (window as unknown as { PublicKeyCredential: { getClientCapabilities(): Promise<unknown> } }).PublicKeyCredential;
  expect(cls.getClientCapabilities).toBe(getClientCapabilities);
  expect(await cls.getClientCapabilities()).toBe(nativeCaps);
});

it("still runs the rest of the page world", async () => {
  reports.length = 0;
  console.warn("still watched");
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(reports.some((r) => r.k === "console")).toBe(true);
});
