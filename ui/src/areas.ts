/**
 * The one list of the interface's areas, above the shell: each built area's entry installs what
 * it plugs into the window (apps, commands, agent actions, settings sections, slots) and answers
 * its removal. An area not built yet would be listed as planned, so that the slots it will own are known.
 */
import { agentconnectArea } from "./agentconnect/area";
import { agentsArea } from "./agents/area";
import { boardsArea } from "./boards/area";
import { filesArea } from "./files/area";
import { gitArea } from "./git/area";
import { openfileArea } from "./openfile/area";
import { pullsArea } from "./pulls/area";
import { settingsArea } from "./settings/area";
import { shellArea } from "./shell/install";
import type { AreaId, AreaModule } from "./shell/slots";
import { terminalArea } from "./terminal/area";
import { updatesArea } from "./updates/area";
import { voiceArea } from "./voice/area";
import { webappsArea } from "./webapps/area";
import { workspacesArea } from "./workspaces/area";
import { browserArea } from "./browser/area";

export interface AreaEntry {
  id: AreaId;
  /** Named before it is built: the slots it owns may stay empty; what exists of it installs. */
  planned?: true;
  module?: AreaModule;
}

/** In install order: the shell's own entries first, so that areas can replace them. */
export const AREAS: readonly AreaEntry[] = [
  { id: "shell", module: shellArea },
  { id: "boards", module: boardsArea },
  { id: "files", module: filesArea },
  { id: "terminal", module: terminalArea },
  { id: "git", module: gitArea },
  { id: "workspaces", module: workspacesArea },
  { id: "settings", module: settingsArea },
  { id: "agents", module: agentsArea },
  { id: "agentconnect", module: agentconnectArea },
  { id: "updates", module: updatesArea },
  { id: "openfile", module: openfileArea },
  { id: "pulls", module: pullsArea },
  { id: "voice", module: voiceArea },
  { id: "browser", module: browserArea },
  { id: "webapps", module: webappsArea },
];

/** Installs every area that has a module; answers the function that removes them in reverse order. */
export function installAreas(entries: readonly AreaEntry[] = AREAS): () => void {
  const offs = entries.flatMap((e) => (e.module ? [e.module.install()] : []));
  return () => {
    for (const off of offs.reverse()) off();
  };
}
