import { currentWindowLabel, usePlatformCaps } from "../native";

/** The window root: for now an empty region that reports who and where it is. */
export function App() {
  const caps = usePlatformCaps();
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
