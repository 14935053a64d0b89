/** Started once by the page: the window becomes an action host for agents. */
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { currentWindowLabel, subscribePlatformCaps } from "../native";
import { setActivityBadge } from "../shell/apps/badges";
import { AgentLayer } from "./AgentLayer";
import { followActivityBadge } from "./badge";
import { installBridge } from "./bridge";
import { followAgentMarks } from "./marks";

// The capabilities query stays the page's first message: the bridge starts once its answer
// is in, or after this long when no answer changes anything.
const START_FALLBACK_MS = 1000;

function mountLayer(): void {
  if (document.getElementById("kivo-agent-layer")) return;
  const host = document.createElement("div");
  host.id = "kivo-agent-layer";
  document.body.appendChild(host);
  createRoot(host).render(createElement(AgentLayer));
}

// The Activity icon carries the agents' badge.
followActivityBadge(setActivityBadge);
// Views an agent works on carry its mark.
followAgentMarks();

let timer: ReturnType<typeof setTimeout> | undefined;
const begin = () => {
  unsubscribe();
  clearTimeout(timer);
  try {
    mountLayer();
  } catch (failure) {
    console.warn("kivo agent control did not start", failure);
  }
  // The catalogue (with the actions the areas pushed) loads with the first call the bridge takes.
  installBridge(currentWindowLabel()).catch((failure) => console.warn("kivo agent control did not start", failure));
};
const unsubscribe = subscribePlatformCaps(begin);
timer = setTimeout(begin, START_FALLBACK_MS);
