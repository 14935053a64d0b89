/**
 * The keyboard's place in Settings › Code hosting across an action whose button is disabled
 * while it runs, or goes away with its outcome (a disconnected row, a cleared form, a sign-in
 * panel): without it the keyboard falls to the page's body and the next Tab starts again at the
 * top of the window.
 *
 * `keyboardPlace(section)` is called when the action starts; the function it answers is called
 * with where the keyboard belongs once the outcome is on screen. It moves the keyboard only when
 * the action started from inside the section and the keyboard has fallen out of the page's
 * controls (its button disabled or gone) rather than been moved on by the person. The target
 * may appear a moment later (after a render), so it is looked for over a few frames.
 */
export function keyboardPlace(section: Element | null): (target: () => HTMLElement | null | undefined) => void {
  const from = document.activeElement;
  const started = section !== null && from instanceof Element && section.contains(from);
  return (target) => {
    if (!started) return;
    // Where the keyboard is when the outcome is placed: while it stays there (a button that is
    // about to go away) or where this put it, the look goes on for a moment, since the outcome
    // may still be drawn (a row that goes a frame later takes its button with it); once the
    // person has put the keyboard elsewhere, nothing moves.
    const at = document.activeElement;
    let placed: Element | null = null;
    const until = performance.now() + 1000;
    const look = () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || !now.isConnected || unusable(now);
      if (lost) {
        const el = target();
        if (el && el.isConnected && !unusable(el)) {
          el.focus();
          placed = el;
        }
      } else if (now !== at && now !== placed) return;
      if (performance.now() < until) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
}

function unusable(el: Element): boolean {
  return (el instanceof HTMLButtonElement || el instanceof HTMLInputElement || el instanceof HTMLSelectElement) && el.disabled;
}

/**
 * Moves the keyboard from `from` to `target` once the target is drawn, while the keyboard is
 * still on `from` or has fallen out of the page's controls (`from` disabled for a moment): for
 * an outcome that may arrive before or after its button was drawn disabled. Once the person
 * has put the keyboard elsewhere, nothing moves. Looked for over a few frames, like
 * `keyboardPlace`.
 */
export function handOn(from: HTMLElement, target: () => HTMLElement | null | undefined): void {
  const until = performance.now() + 1000;
  const look = () => {
    const now = document.activeElement;
    const lost = now === null || now === document.body || !now.isConnected || unusable(now);
    if (now !== from && !lost) return;
    const el = target();
    if (el && el.isConnected && !unusable(el)) {
      el.focus();
      return;
    }
    if (performance.now() < until) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}
