/** A small preview of a font file for a board card: "Aa" and the family, set in the font itself. */
import { fontTitle } from "../fontRecord";
import { useFontFace } from "./FontView";

/** A card reads less than the font viewer: a bigger font is not worth the page's memory for a thumbnail. */
export const FONT_CARD_MAX_BYTES = 5_242_880;

export default function FontCard({ root, path, version }: { root: string; path: string; version: number }) {
  const { font, error } = useFontFace(root, path, version, FONT_CARD_MAX_BYTES);
  if (error !== null) return <div data-testid="font-card" data-state="failed" className="flex h-full items-center justify-center p-3 text-sm text-muted">No preview</div>;
  if (!font)
    return (
      <div data-testid="font-card" data-state="loading" aria-busy="true" className="flex h-full flex-col items-center justify-center gap-2 p-3">
        <div className="h-12 w-16 animate-pulse rounded" style={{ background: "rgb(var(--raised))" }} />
        <div className="h-2.5 w-2/3 animate-pulse rounded" style={{ background: "rgb(var(--raised))" }} />
      </div>
    );
  const family = font.meta.family ?? fontTitle(font.meta, path);
  return (
    <div data-testid="font-card" data-state="ready" className="flex h-full flex-col items-center justify-center gap-1 overflow-hidden p-3 text-center" style={{ fontFamily: font.family }}>
      <div aria-hidden="true" className="text-5xl leading-none">
        Aa
      </div>
      <div data-testid="font-card-family" className="max-w-full truncate text-sm">
        {family}
      </div>
    </div>
  );
}
