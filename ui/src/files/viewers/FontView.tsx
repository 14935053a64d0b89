/**
 * The font viewer: the face registered with the page, its names and numbers from its
 * own tables, a sample at several sizes, and the characters it maps in a grid.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { errorText } from "../../shell/stores/ui";
import { fontDetails, fontTitle, readFontRecord, type FontRecord } from "../fontRecord";

/** Fonts are read whole; larger files are not fonts a person previews. */
export const FONT_MAX_BYTES = 31_457_280;

export interface FontViewProps {
  root: string;
  path: string;
  version: number;
  onMeta: (meta?: FontRecord | null) => void;
}

const DEFAULT_SAMPLE = "The quick brown fox jumps over the lazy dog 0123456789";
const SIZES = [12, 16, 24, 36, 48, 72];
const COLUMNS = 12;
const ROW_PX = 64;
const OVERSCAN_ROWS = 4;

/** Characters shown when the font's own character map is not read. */
export function fallbackCharacters(): number[] {
  const out: number[] = [];
  for (const [a, b] of [[33, 126], [161, 255], [913, 937], [945, 969], [1040, 1103]] as const) for (let c = a; c <= b; c++) out.push(c);
  return out;
}

let counter = 0;

/** Loads a font file and registers it with the page. */
export function useFontFace(root: string, path: string, version: number, cap: number): { font: { family: string; meta: FontRecord } | null; error: string | null } {
  const [state, setState] = useState<{ key: string; font: { family: string; meta: FontRecord } | null; error: string | null } | null>(null);
  const key = `${root}//${path}#${version}`;
  useEffect(() => {
    let live = true;
    let face: FontFace | null = null;
    void (async () => {
      try {
        const bytes = new Uint8Array(await backend.readBytes(root, path, cap));
        const meta = await readFontRecord(bytes.slice());
        if (typeof FontFace === "undefined") {
          if (live) setState({ key, font: { family: "monospace", meta }, error: null });
          return;
        }
        const name = `kivo-font-${++counter}`;
        face = new FontFace(name, bytes);
        try {
          await face.load();
        } catch {
          throw new Error("This font cannot be loaded");
        }
        if (!live) return;
        document.fonts.add(face);
        setState({ key, font: { family: name, meta }, error: null });
      } catch (failure) {
        if (live) setState({ key, font: null, error: errorText(failure) || "This font cannot be loaded" });
      }
    })();
    return () => {
      live = false;
      if (face) document.fonts.delete(face);
    };
  }, [key, root, path, cap]);
  return state && state.key === key ? { font: state.font, error: state.error } : { font: null, error: null };
}

function GlyphGrid({ family, codepoints }: { family: string; codepoints: number[] }) {
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 480 });
  const rows = Math.ceil(codepoints.length / COLUMNS);
  const first = Math.max(0, Math.floor(scroll.top / ROW_PX) - OVERSCAN_ROWS);
  const last = Math.min(rows - 1, Math.ceil((scroll.top + scroll.height) / ROW_PX) + OVERSCAN_ROWS);
  const cells = [];
  for (let r = first; r <= last; r++) {
    for (let c = 0; c < COLUMNS; c++) {
      const cp = codepoints[r * COLUMNS + c];
      if (cp === undefined) break;
      const hex = cp.toString(16).toUpperCase().padStart(4, "0");
      cells.push(
        <div key={cp} title={`U+${hex}`} data-codepoint={hex} className="absolute flex flex-col items-center justify-center border border-black/5" style={{ top: r * ROW_PX, left: `${(c * 100) / COLUMNS}%`, width: `${100 / COLUMNS}%`, height: ROW_PX }}>
          <span style={{ fontFamily: family }} className="text-2xl leading-none">
            {String.fromCodePoint(cp)}
          </span>
          <span className="text-[10px] text-muted">{hex}</span>
        </div>,
      );
    }
  }
  return (
    <div ref={box} className="relative h-[480px] overflow-auto" onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}>
      <div className="relative" style={{ height: rows * ROW_PX }}>
        {cells}
      </div>
    </div>
  );
}

export default function FontView({ root, path, version, onMeta }: FontViewProps) {
  const { font, error } = useFontFace(root, path, version, FONT_MAX_BYTES);
  const [sample, setSample] = useState(DEFAULT_SAMPLE);
  const onMetaRef = useRef(onMeta);
  onMetaRef.current = onMeta;
  useEffect(() => {
    if (font) onMetaRef.current(font.meta);
    else if (error) onMetaRef.current(null);
  }, [font, error]);
  const chars = useMemo(() => font?.meta.codepoints ?? fallbackCharacters(), [font]);
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">{error}</div>;
  if (!font) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  const details = fontDetails(font.meta);
  return (
    <div data-testid="font-view" className="h-full overflow-auto p-6">
      <h2 className="m-0 text-4xl" style={{ fontFamily: font.family }} data-testid="font-title">
        {font.meta.family ?? fontTitle(font.meta, path)}
      </h2>
      {details ? (
        <div className="mt-1 text-sm text-muted" data-testid="font-details">
          {details}
        </div>
      ) : null}
      <label className="mt-4 flex flex-col gap-1 text-xs text-muted">
        Sample text
        <input value={sample} onChange={(e) => setSample(e.target.value)} className="rounded border border-black/10 px-2 py-1 text-sm text-fg" />
      </label>
      {SIZES.map((px) => (
        <div key={px} className="flex items-baseline gap-3 overflow-hidden whitespace-nowrap">
          <span className="w-10 shrink-0 text-right text-xs text-muted">{px}</span>
          <span style={{ fontFamily: font.family, fontSize: px }}>{sample || DEFAULT_SAMPLE}</span>
        </div>
      ))}
      <section aria-label="Glyphs" className="mt-6">
        <div className="mb-2 text-sm text-muted" data-testid="glyphs-caption">
          {font.meta.codepoints ? `${font.meta.codepoints.length} characters` : "Common characters (the character map of this format is not read)"}
        </div>
        <GlyphGrid family={font.family} codepoints={chars} />
      </section>
    </div>
  );
}
