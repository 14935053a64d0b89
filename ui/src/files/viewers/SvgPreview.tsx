/**
 * An SVG shown as an image: the text becomes an object URL loaded by an `<img>`, where
 * the browser runs none of its scripts and fetches nothing it links.
 */
import { useDeferredValue, useEffect, useState } from "react";

export interface SvgPreviewProps {
  text: string;
  name: string;
  actual?: boolean;
  toggle?: () => void;
  onSize?: (size?: { width: number; height: number }) => void;
}

/** An object URL for an SVG text (a data URL where object URLs are missing), released when replaced. */
export function useSvgUrl(text: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (typeof URL.createObjectURL !== "function") {
      setUrl(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`);
      return;
    }
    const u = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [text]);
  return url;
}

export default function SvgPreview({ text, name, actual: actualProp, toggle, onSize }: SvgPreviewProps) {
  const deferred = useDeferredValue(text);
  const url = useSvgUrl(deferred);
  const [ownActual, setOwnActual] = useState(false);
  const actual = actualProp ?? ownActual;
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [url]);
  if (!url) return null;
  return (
    <div
      data-testid="svg-preview"
      className={`h-full ${actual ? "overflow-auto" : "flex items-center justify-center overflow-hidden p-6"} ${actual ? "cursor-zoom-out" : "cursor-zoom-in"}`}
      style={{ background: "repeating-conic-gradient(#e4e4e7 0% 25%, #ffffff 0% 50%) 0 0 / 16px 16px" }}
      onClick={() => (toggle ? toggle() : setOwnActual(!ownActual))}
    >
      {failed ? (
        <div className="rounded bg-white/80 px-3 py-2 text-sm text-red-600">Not a valid SVG image</div>
      ) : (
        <img
          src={url}
          alt={name}
          draggable={false}
          className={actual ? "max-w-none" : "max-h-full max-w-full object-contain"}
          onLoad={(e) => onSize?.({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          onError={() => {
            setFailed(true);
            onSize?.();
          }}
        />
      )}
    </div>
  );
}
