import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests, useSettings } from "../shell/stores/settings";
import BrowserSettings from "./BrowserSettings";
import { useBrowser } from "./store";
import { ChooseSearchEngineDialog } from "./ChooseSearchEngineDialog";
import { SearchEngineChooser } from "./SearchEngineChooser";
import { DEFAULT_KEYWORDS } from "./suggest";
import { checkTemplate, choicePatch, confirmLabel, engineChoice, SEARCH_ENGINES, type EngineChoice } from "./searchEngines";

beforeEach(() => resetSettingsForTests());
afterEach(() => cleanup());

describe("search engine choice", () => {
  it("reads only a built-in id or custom from the settings", () => {
    expect(engineChoice({ searchEngine: "kagi", searchCustom: "x" })).toEqual({ engine: "kagi", custom: "x" });
    expect(engineChoice({ searchEngine: "custom" })).toEqual({ engine: "custom", custom: "" });
    expect(engineChoice({ searchEngine: "Google" }).engine).toBeNull();
    expect(engineChoice(undefined)).toEqual({ engine: null, custom: "" });
    expect(SEARCH_ENGINES.map((e) => e.id)).toEqual(["google", "bing", "duckduckgo", "brave", "ecosia", "startpage", "kagi", "perplexity", "yahoo", "yandex"]);
  });

  it("checks a custom search URL as it is typed", () => {
    const cases: [string, boolean, string][] = [
      ["https://search.example/?q=", false, "Put %s where the search words go"],
      ["ftp://search.example/?q=%s", false, "Use an http(s) address"],
      ["not an address %s", false, "Not a web address"],
      ["  https://search.example/?q=%s  ", true, "%s is replaced by what you type."],
    ];
    for (const [text, ok, message] of cases) expect(checkTemplate(text)).toEqual({ ok, message });
  });

  it("stores the engine, and a custom engine's trimmed template, beside the other browser settings", () => {
    expect(choicePatch({ saveHistory: false }, { engine: "custom", custom: " https://s/?q=%s " })).toEqual({
      browser: { saveHistory: false, searchEngine: "custom", searchCustom: "https://s/?q=%s" },
    });
    expect(choicePatch(undefined, { engine: "bing", custom: "" })).toEqual({ browser: { searchEngine: "bing" } });
    expect(confirmLabel({ engine: null, custom: "" })).toBe("Choose");
    expect(confirmLabel({ engine: "duckduckgo", custom: "" })).toBe("Search with DuckDuckGo");
    expect(confirmLabel({ engine: "custom", custom: "" })).toBe("Search with custom search");
  });
});

describe("engine chooser", () => {
  function Harness({ start }: { start: EngineChoice }) {
    const [v, setV] = useState(start);
    return <SearchEngineChooser value={v} onChange={setV} />;
  }

  it("lists the engines with their domains and Custom… last", () => {
    render(<Harness start={{ engine: null, custom: "" }} />);
    const group = screen.getByRole("radiogroup", { name: "Search engine" });
    const rows = [...group.querySelectorAll("[role=radio]")].map((r) => r.textContent);
    expect(rows[0]).toBe("Googlegoogle.com");
    expect(rows.at(-1)).toBe("Custom…any engine with a search URL");
    expect(rows).toHaveLength(11);
    expect(screen.queryByLabelText("Search URL")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: /Custom/ }));
    const field = screen.getByLabelText("Search URL");
    expect(screen.getByText("Put %s where the search words go")).toBeTruthy();
    fireEvent.change(field, { target: { value: "https://s.example/?q=%s" } });
    expect(screen.getByText("%s is replaced by what you type.")).toBeTruthy();
  });

  it("confirms only a complete choice", () => {
    const onChoose = vi.fn();
    render(<ChooseSearchEngineDialog initial={{ engine: null, custom: "" }} onChoose={onChoose} onCancel={() => {}} />);
    expect(screen.getByText("Words typed in the address bar search with it. You can change it in Settings › Browser & links.")).toBeTruthy();
    const confirm = screen.getByRole("button", { name: "Choose" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: /Custom/ }));
    expect((screen.getByRole("button", { name: "Search with custom search" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: /Ecosia/ }));
    fireEvent.click(screen.getByRole("button", { name: "Search with Ecosia" }));
    expect(onChoose).toHaveBeenCalledWith({ engine: "ecosia", custom: "" });
  });

  it("the settings section stores a choice and a usable custom template once its field is left", () => {
    render(<BrowserSettings />);
    const select = screen.getByRole("combobox", { name: "Search engine" }) as HTMLSelectElement;
    // Nothing chosen yet: "Not chosen" stands first and cannot be picked again.
    expect(select.options[0].textContent).toBe("Not chosen");
    expect(select.options[0].disabled).toBe(true);
    fireEvent.change(select, { target: { value: "kagi" } });
    expect((useSettings.getState().settings.browser as Record<string, unknown>).searchEngine).toBe("kagi");
    expect([...select.options].map((o) => o.textContent)).not.toContain("Not chosen");
    fireEvent.change(select, { target: { value: "custom" } });
    expect((useSettings.getState().settings.browser as Record<string, unknown>).searchEngine).toBe("kagi");
    // Another browser setting written meanwhile leaves the unstored choice and its field alone.
    act(() => useSettings.getState().update({ browser: { ...(useSettings.getState().settings.browser as object), saveHistory: false } }));
    const field = screen.getByLabelText("Search URL");
    fireEvent.change(field, { target: { value: "https://s.example/?q=%s " } });
    // Under the settings field the note stands as a label, without the dialogs' full stop.
    expect(screen.getByText("%s is replaced by what you type")).toBeTruthy();
    expect((useSettings.getState().settings.browser as Record<string, unknown>).searchEngine).toBe("kagi");
    fireEvent.blur(field);
    expect(useSettings.getState().settings.browser).toEqual({ saveHistory: false, searchEngine: "custom", searchCustom: "https://s.example/?q=%s", searchKeywords: DEFAULT_KEYWORDS });
  });

  it("a choice made as soon as the section shows, before its first effects ran, stays", async () => {
    const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = g.IS_REACT_ACT_ENVIRONMENT;
    g.IS_REACT_ACT_ENVIRONMENT = false;
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    try {
      // The change goes in from the first microtask after the section is put on the page, as a
      // quick user (or a busy machine) makes it before React runs the first render's effects.
      const chosen = new Promise<void>((resolve) => {
        const seen = new MutationObserver(() => {
          const select = host.querySelector<HTMLSelectElement>('select[aria-label="Search engine"]');
          if (!select) return;
          seen.disconnect();
          fireEvent.change(select, { target: { value: "custom" } });
          resolve();
        });
        seen.observe(host, { childList: true, subtree: true });
      });
      root.render(<BrowserSettings />);
      await chosen;
      await new Promise((r) => setTimeout(r, 50));
      expect(host.querySelector<HTMLSelectElement>('select[aria-label="Search engine"]')!.value).toBe("custom");
      expect(host.querySelector('[data-search-engine-chooser] input')).not.toBeNull();
    } finally {
      root.unmount();
      host.remove();
      g.IS_REACT_ACT_ENVIRONMENT = wasAct;
    }
  });

  it("the Agents rows share or withhold each signed-in profile and the master switch", () => {
    useBrowser.setState({ profiles: [{ id: "default", name: "Default", color: "#4f8cff" }, { id: "work", name: "Work", color: "#2fb67c" }] });
    render(<BrowserSettings />);
    const browser = () => useSettings.getState().settings.browser as Record<string, unknown>;
    fireEvent.click(screen.getByRole("switch", { name: "Share Work (profile) with agents" }));
    expect(browser().notSharedWithAgents).toEqual(["work"]);
    fireEvent.click(screen.getByRole("switch", { name: "Share Work (profile) with agents" }));
    expect(browser().notSharedWithAgents).toEqual([]);
    fireEvent.click(screen.getByRole("switch", { name: "Share signed-in profiles and web apps with agents" }));
    expect(browser().shareWithAgents).toBe(false);
    // With sharing off the per-profile group goes away.
    expect(screen.queryByRole("switch", { name: "Share Default (profile) with agents" })).toBeNull();
  });
});
