import { afterEach, describe, expect, it } from "vitest";
import { agentLayerRoot } from "./layer";

describe("the agent layer's root", () => {
  afterEach(() => document.getElementById("kivo-agent-layer")?.remove());

  it("is made once, with one host at the end of the body, and again when its host is gone", () => {
    const first = agentLayerRoot();
    expect(agentLayerRoot()).toBe(first);
    const hosts = document.querySelectorAll("#kivo-agent-layer");
    expect(hosts.length).toBe(1);
    expect(document.body.lastElementChild).toBe(hosts[0]);
    hosts[0]!.remove();
    const again = agentLayerRoot();
    expect(again).not.toBe(first);
    expect(document.querySelectorAll("#kivo-agent-layer").length).toBe(1);
  });
});
