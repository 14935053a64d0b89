// Shell tests that read the window's workspaces get them as the workspaces area provides them
// at install, with the session persister seeded by the placement as the window's start does.
import { provide } from "../shell/slots";
import { persister } from "../shell/window/session";
import { setPersisterSeeder, windowWorkspaces } from "../workspaces/store";

export function provideWindowWorkspaces(): () => void {
  setPersisterSeeder((seed) => persister.seed(seed));
  return provide("windowWorkspaces", windowWorkspaces());
}
