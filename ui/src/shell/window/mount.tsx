/**
 * The window's root rendered into the page: the renderer and the whole tree of the window's
 * screen, loaded apart from the page's entry (see startWindow).
 */
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { CrashScreen, ErrorBoundary } from "./ErrorBoundary";
import { Root } from "./Root";

export function mountRoot(element: HTMLElement): void {
  createRoot(element).render(
    <StrictMode>
      <ErrorBoundary label="app" fallback={(error) => <CrashScreen error={error} />}>
        <Root />
      </ErrorBoundary>
    </StrictMode>,
  );
}
