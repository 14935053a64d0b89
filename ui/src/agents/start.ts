/**
 * The agent layer's start, once the window's root is rendered: on a zero-delay timer, so that the
 * root's first frame does not wait for it, the bridge and the layer load; the layer is rendered
 * into its own root at the end of the body, then the bridge is installed. The window works
 * without agent control when any of it fails.
 */
let started = false;

export function startAgentLayer(): void {
  if (started) return;
  started = true;
  setTimeout(() => {
    import("./boot")
      .then((m) => m.startAgentControl())
      .catch((failure: unknown) => console.warn("kivo agent control did not start", failure));
  }, 0);
}
