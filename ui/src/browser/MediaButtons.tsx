/** The sound, camera and microphone buttons of a tab item, shown only while the page uses one of them. */
import { browserApi, type TabInfo } from "./api";
import { errorText, toast } from "../shell/stores/ui";
import { BrowserIcon } from "./icons";

type Media = { audio?: boolean; camera?: boolean; microphone?: boolean };

interface Control {
  key: string;
  icon: string;
  label: string;
  tooltip: string;
  danger: boolean;
  off: boolean;
  what: Media;
}

// A device in use is drawn in the danger colour; each pair is [label, tooltip].
const DEVICES = [
  { key: "camera", on: ["Turn the camera off", "Camera on — turn it off"], off: ["Turn the camera back on", "Camera off — turn it back on"] },
  { key: "microphone", on: ["Mute the microphone", "Microphone on — mute"], off: ["Unmute the microphone", "Microphone muted — unmute"] },
] as const;

/** The controls a tab shows now, in the strip's order: camera, microphone, sound. */
export function mediaControls(tab: TabInfo): Control[] {
  const out: Control[] = [];
  for (const d of DEVICES) {
    if (!tab[d.key]) continue;
    const muted = tab[d.key] === "muted";
    const [label, tooltip] = muted ? d.off : d.on;
    out.push({ key: d.key, icon: d.key, label, tooltip, danger: !muted, off: muted, what: { [d.key]: !muted } });
  }
  if (tab.audible || tab.muted) {
    const muted = !!tab.muted;
    out.push({
      key: "sound",
      icon: muted ? "sound-off" : "sound",
      label: muted ? "Unmute tab" : "Mute tab",
      tooltip: muted ? "Muted — unmute" : "Playing sound — mute",
      danger: false,
      off: muted,
      what: { audio: !muted },
    });
  }
  return out;
}

/** Clicks and key presses on these buttons act on the page's media and never select the tab. */
export function MediaButtons({ tab }: { tab: TabInfo | undefined }) {
  if (!tab) return null;
  const controls = mediaControls(tab);
  if (controls.length === 0) return null;
  return (
    <span className="flex shrink-0 items-center">
      {controls.map((c) => (
        <button
          key={c.key}
          type="button"
          data-tab-media={c.key}
          aria-label={c.label}
          aria-pressed={c.off}
          title={c.tooltip}
          onClick={(e) => {
            e.stopPropagation();
            void browserApi().mute(tab.id, c.what).catch((f: unknown) => toast(errorText(f), "info"));
          }}
          onKeyDown={(e) => e.stopPropagation()}
          onAuxClick={(e) => e.stopPropagation()}
          className={`flex h-5 w-5 items-center justify-center rounded hover:bg-line ${c.danger ? "text-danger" : c.off ? "text-faint" : "text-muted hover:text-fg"}`}
        >
          <BrowserIcon name={c.icon} size={13} />
        </button>
      ))}
    </span>
  );
}
