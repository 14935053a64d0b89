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
    // about to go away), the move waits; once the person has put it elsewhere, nothing moves.
    const at = document.activeElement;
    let tries = 0;
    const look = () => {
      const now = document.activeElement;
      const el = target();
      if (el && now === el) return;
      const lost = now === null || now === document.body || !now.isConnected || unusable(now);
      if (lost && el && el.isConnected && !unusable(el)) {
        el.focus();
        return;
      }
      if (!lost && now !== at) return;
      if (++tries < 30) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
}

function unusable(el: Element): boolean {
  return (el instanceof HTMLButtonElement || el instanceof HTMLInputElement || el instanceof HTMLSelectElement) && el.disabled;
}
