import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const opened: string[] = [];
let refusal: string | null = null;
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: () => Promise.resolve(null),
  loadShellCore: () => Promise.resolve({}),
  backend: {
    openUrl: (url: string) => {
      opened.push(url);
      return refusal === null ? Promise.resolve() : Promise.reject(new Error(refusal));
    },
  },
}));

import { DevicePanel } from "./DeviceSignIn";

const flow = { flowId: "flow-0000abcd", userCode: "GLAB-7K2Q", verificationUri: "https://gitlab.com/oauth/device?user_code=GLAB-7K2Q", expiresIn: 900, interval: 5 };

describe("the device code panel", () => {
  afterEach(() => {
    cleanup();
    opened.length = 0;
    refusal = null;
  });

  it.each([
    ["opened", null, null],
    ["refused by the desktop", "this computer has no default web browser to hand the address to (none set). Set one in your desktop's settings under default applications, or copy the address",
      "this computer has no default web browser to hand the address to (none set). Set one in your desktop's settings under default applications, or copy the address: https://gitlab.com/oauth/device?user_code=GLAB-7K2Q"],
  ])("hands the verification page to the desktop: %s", async (_, refused, shown) => {
    refusal = refused;
    render(<DevicePanel flow={flow} />);
    expect(screen.getByTestId("device-code").textContent).toBe("Enter this code on gitlab.com:GLAB-7K2QCopy codeOpen gitlab.comWaiting for approval…");
    fireEvent.click(screen.getByText("Open gitlab.com"));
    await waitFor(() => expect(opened).toEqual([flow.verificationUri]));
    if (shown === null) {
      await Promise.resolve();
      expect(screen.queryByTestId("device-open-failed")).toBeNull();
    } else {
      await waitFor(() => expect(screen.getByTestId("device-open-failed").textContent).toBe(shown));
      // A second press that works takes the words away.
      refusal = null;
      fireEvent.click(screen.getByText("Open gitlab.com"));
      await waitFor(() => expect(screen.queryByTestId("device-open-failed")).toBeNull());
    }
  });
});
