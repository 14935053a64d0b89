import { useEffect } from "react";
import { currentWindowLabel, inDesktopShell, usePlatformCaps } from "../native";
import { installQuitAnswer } from "../windows/quit";

/** The window root: for now an empty region that reports who and where it is. */
export function App() {
  const caps = usePlatformCaps();
  // Inside the desktop shell the window takes part in the application's quit rounds.
  useEffect(() => (inDesktopShell ? installQuitAnswer() : undefined), []);
  return (
    <div
      data-testid="kivo-root"
      data-window-label={currentWindowLabel()}
      data-os={caps.os}
      data-headless={caps.headless ? "true" : "false"}
      className="h-full w-full overflow-hidden bg-app-bg text-app-fg"
    />
  );
}
