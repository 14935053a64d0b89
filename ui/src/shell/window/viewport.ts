/**
 * The window's view starts as a single pixel and takes the window's size once the page has
 * sent its first message (so that the engine never paints an empty window-sized view). Everything
 * that lays out or arranges the window waits for that size; a view that never gets one (a
 * window kept hidden) goes on after a while with whatever it has.
 */

/** The longest wait for the window's size; the back end gives it within a frame of the first message. */
export const VIEWPORT_WAIT_MS = 1000;

/** Whether the page's viewport is still the view's start-up pixel. */
export function viewportUnsized(): boolean {
  return window.innerWidth <= 1 && window.innerHeight <= 1;
}

/**
 * Answers once the viewport has the window's size, or after `ms`. The engine sends no resize
 * event for a size that comes before the document's first layout, so the size is also looked
 * at on every frame.
 */
export function viewportSized(ms = VIEWPORT_WAIT_MS): Promise<void> {
  if (typeof window === "undefined" || !viewportUnsized()) return Promise.resolve();
  return new Promise((resolve) => {
    let frame = 0;
    let finished = false;
    const done = () => {
      finished = true;
      window.removeEventListener("resize", check);
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      resolve();
    };
    const check = () => {
      if (!viewportUnsized()) done();
    };
    const onFrame = () => {
      check();
      if (!finished) frame = requestAnimationFrame(onFrame);
    };
    const timer = setTimeout(done, ms);
    window.addEventListener("resize", check);
    frame = requestAnimationFrame(onFrame);
  });
}
