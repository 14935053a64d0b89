/** Started once by the page: the window becomes an action host for agents. */
import { createElement } from "react";
import { afterPlatformCaps, currentWindowLabel } from "../native";
import { setActivityBadge } from "../shell/apps/badges";
import { AgentLayer } from "./AgentLayer";
import { followActivityBadge } from "./badge";
import { installBridge } from "./bridge";
import { followAgentMarks } from "./marks";

// The capabilities query stays the page's first message: the bridge starts once its answer
// is in (nearly always long before this module loads, so at once), or after this long when
// the answer never comes.
const START_FALLBACK_MS = 1000;

let mounted = false;

function mountLayer(): void {
  if (mounted) return;
  mounted = true;
  import("./layer")
    .then((layer) => layer.agentLayerRoot().render(createElement(AgentLayer)))
    .catch((failure: unknown) => console.warn("kivo agent control did not start", failure));
}

// The Activity icon carries the agents' badge.
followActivityBadge(setActivityBadge);
// Views an agent works on carry its mark.
followAgentMarks();

let timer: ReturnType<typeof setTimeout> | undefined;
let begun = false;
const begin = () => {
  if (begun) return;
  begun = true;
  cancel();
  clearTimeout(timer);
  try {
    mountLayer();
  } catch (failure) {
    console.warn("kivo agent control did not start", failure);
  }
  // The catalogue (with the actions the areas pushed) loads with the first call the bridge takes.
  installBridge(currentWindowLabel()).catch((failure) => console.warn("kivo agent control did not start", failure));
};
const cancel = afterPlatformCaps(begin);
timer = setTimeout(begin, START_FALLBACK_MS);
