/** The actions this window offers before the areas bring their own. */
import { registerAction } from "./registry";

export function registerCoreActions(): void {
  registerAction({
    id: "state.snapshot",
    title: "Window snapshot",
    description: "Where this kivo window is: its label, its title, the page it shows and its colour theme.",
    effect: "read",
    run: ({ window }) => ({
      window,
      title: document.title,
      page: location.pathname,
      theme: document.documentElement.dataset.theme ?? null,
    }),
  });
}
