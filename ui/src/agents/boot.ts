/** Started once by the page: the window becomes an action host for agents. */
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { currentWindowLabel, subscribePlatformCaps } from "../native";
import { appById, registerApp } from "../shell/apps/registry";
import { setAgentSignal } from "../shell/apps/badges";
import { setCommandHooks } from "../shell/commands/hooks";
import { useStage } from "../shell/stage";
import { togglePauseAgents } from "./activity";
import { AgentLayer } from "./AgentLayer";
import { useActivityBadge } from "./badge";
import { installBridge } from "./bridge";
import { useAgentUi, type AgentUiState } from "./store";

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
const activityApp = appById("activity");
if (activityApp) registerApp({ ...activityApp, useBadge: useActivityBadge });

setCommandHooks({
  toggleAgentsPause: () => void togglePauseAgents(),
  openActivity: () => useStage.getState().openApp("activity"),
});

// The dock's Activity badge mirrors what agents are doing in this window.
const pushSignal = (s: AgentUiState) => setAgentSignal({ paused: s.paused !== null, running: s.activity.length, offers: s.confirmations.length, failures: 0 });
pushSignal(useAgentUi.getState());
useAgentUi.subscribe(pushSignal);

let timer: ReturnType<typeof setTimeout> | undefined;
const begin = () => {
  unsubscribe();
  clearTimeout(timer);
  try {
    mountLayer();
  } catch (failure) {
    console.warn("kivo agent control did not start", failure);
  }
  void installBridge(currentWindowLabel()).catch((failure) => console.warn("kivo agent control did not start", failure));
};
const unsubscribe = subscribePlatformCaps(begin);
timer = setTimeout(begin, START_FALLBACK_MS);
