/** The "General" section: look, board zoom, the stage, notifications and the external editor. */
import { Switch } from "../../lib/primitives";
import { formatShortcut } from "../../lib/shortcut";
import { RadioButtons, Select, SettingsRow } from "../../lib/SettingsRow";
import { DEFAULT_STAGE, PINCH_SPEED, useSettings, type NotifyLevel, type StageSettings } from "../../shell/stores/settings";
import type { ThemePref } from "../../shell/window/theme";

function Preview({ look }: { look: "light" | "dark" | "system" }) {
  const light = "#f6f6f4";
  const dark = "#1d1f23";
  const background = look === "light" ? light : look === "dark" ? dark : `linear-gradient(90deg, ${light} 50%, ${dark} 50%)`;
  return <span aria-hidden className="block h-6 w-10 rounded border border-line" style={{ background }} />;
}

export function GeneralSection() {
  const s = useSettings((st) => st.settings);
  const update = useSettings((st) => st.update);
  const stage = s.stage ?? DEFAULT_STAGE;
  const setStage = (patch: Partial<StageSettings>) => update({ stage: { ...stage, ...patch } });
  const level = s.terminalNotifications;
  return (
    <div data-settings-section-body="general">
      <SettingsRow title="Appearance" hint="System follows the desktop's light/dark automatically, including scheduled switching.">
        <RadioButtons<ThemePref>
          name="Theme"
          value={s.theme}
          options={[
            { value: "system", label: "System", preview: <Preview look="system" /> },
            { value: "light", label: "Light", preview: <Preview look="light" /> },
            { value: "dark", label: "Dark", preview: <Preview look="dark" /> },
          ]}
          onChange={(theme) => update({ theme })}
        />
      </SettingsRow>
      <SettingsRow title="Pinch-zoom speed" hint="Trackpad pinch sensitivity. 1× follows your fingers exactly (like Maps or Figma).">
        <input
          type="range"
          aria-label="Pinch-zoom speed"
          min={PINCH_SPEED.min}
          max={PINCH_SPEED.max}
          step={PINCH_SPEED.step}
          value={s.zoom.pinchSpeed}
          onChange={(e) => update({ zoom: { ...s.zoom, pinchSpeed: Number(e.currentTarget.value) } })}
          className="w-32 accent-[var(--color-accent)]"
        />
        <span className="w-10 text-right text-xs text-muted tabular-nums">{`${s.zoom.pinchSpeed}×`}</span>
      </SettingsRow>
      <SettingsRow title="Mouse wheel" hint={formatShortcut("With a mouse, the wheel can pan the board or zoom it in steps (⌘ + wheel always zooms).")}>
        <Select
          label="Mouse wheel"
          value={s.zoom.wheel}
          options={[
            { value: "pan", label: "Pans the board" },
            { value: "zoom", label: "Zooms the board" },
          ]}
          onChange={(wheel) => update({ zoom: { ...s.zoom, wheel } })}
        />
      </SettingsRow>
      <SettingsRow
        title="Stage in new windows"
        hint={formatShortcut(
          "Fit keeps every view inside the window. Scrollable keeps view sizes and lets the stage grow past the window — move around with ⌥ + scroll, the edges, ⌥⌘ arrows, the minimap or the overview (⌥⌘O). Change a window with View › Stage.",
        )}
      >
        <Select
          label="Stage in new windows"
          value={stage.newWindowMode}
          options={[
            { value: "fit", label: "Fit to window" },
            { value: "scroll", label: "Scrollable" },
          ]}
          onChange={(newWindowMode) => setStage({ newWindowMode })}
        />
      </SettingsRow>
      <SettingsRow
        title="Move the stage with"
        hint="Scrolling over a view scrolls its content; with this key held the wheel moves a scrollable stage instead. Header strips, gutters and the minimap always move it."
      >
        <Select
          label="Move the stage with"
          value={stage.modifier}
          options={[
            { value: "alt", label: formatShortcut("⌥ + scroll") },
            { value: "ctrl+alt", label: formatShortcut("⌃⌥ + scroll") },
            { value: "off", label: "Edges and keys only" },
          ]}
          onChange={(modifier) => setStage({ modifier })}
        />
      </SettingsRow>
      <SettingsRow title="Center the focused view" hint="On a scrollable stage, moving focus centers the view's column instead of scrolling just enough to show it.">
        <Switch label="Center the focused view" checked={stage.centerFocused} onChange={(centerFocused) => setStage({ centerFocused })} />
      </SettingsRow>
      <SettingsRow title="Snap to grid" hint={formatShortcut("Cards snap to a 20px grid while moving and resizing. Hold ⌥ to move freely.")}>
        <Switch label="Snap to grid" checked={s.snapToGrid} onChange={(snapToGrid) => update({ snapToGrid })} />
      </SettingsRow>
      <SettingsRow
        title="Terminal notifications"
        hint={
          <>
            When a terminal you are not looking at finishes or a program (Claude Code, Codex…) needs you: a system notification while kivo is in the background, a
            message while it is in front. Mute a single terminal from its tab menu.
            <br />
            Claude Code reports its status to kivo from v2.1.295. Older versions: set <code>preferredNotifChannel</code> to <code>terminal_bell</code>.
          </>
        }
      >
        <div className="flex flex-col items-end gap-2">
          <RadioButtons<NotifyLevel>
            name="Terminal notifications"
            value={level}
            options={[
              { value: "all", label: "All" },
              { value: "needs-input", label: "Only when it needs me" },
              { value: "off", label: "Off" },
            ]}
            onChange={(terminalNotifications) => update({ terminalNotifications })}
          />
          <label className="flex items-center gap-2 text-xs text-muted">
            <Switch
              label="Also when a program goes quiet"
              checked={s.terminalNotifyOnSilence === true}
              disabled={level === "off"}
              onChange={(terminalNotifyOnSilence) => update({ terminalNotifyOnSilence })}
            />
            Also when a program goes quiet
          </label>
        </div>
      </SettingsRow>
      <SettingsRow
        title="External editor"
        hint="Used by “Open in editor” on cards and in Files. Automatic picks Cursor, then VS Code, then your system default."
      >
        <Select
          label="External editor"
          value={s.editor}
          options={[
            { value: "auto", label: "Automatic" },
            { value: "cursor", label: "Cursor" },
            { value: "code", label: "Visual Studio Code" },
            { value: "zed", label: "Zed" },
            { value: "windsurf", label: "Windsurf" },
            { value: "subl", label: "Sublime Text" },
            { value: "system", label: "System default app" },
          ]}
          onChange={(editor) => update({ editor })}
        />
      </SettingsRow>
    </div>
  );
}
