/** The font viewer: the face loaded through FontFace, shown at several sizes. */
import { useEffect, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { errorText } from "../../shell/ui";

export interface FontViewProps {
  root: string;
  path: string;
  version: number;
  onMeta: (meta?: { family?: string; subfamily?: string }) => void;
}

const SAMPLE = "The quick brown fox jumps over the lazy dog";
let counter = 0;

export default function FontView({ root, path, version, onMeta }: FontViewProps) {
  const [family, setFamily] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let face: FontFace | null = null;
    setFamily(null);
    setError(null);
    backend
      .readBytes(root, path)
      .then(async (bytes) => {
        if (typeof FontFace === "undefined") throw new Error("Fonts cannot be previewed here");
        const name = `kivo-font-${++counter}`;
        face = new FontFace(name, bytes as BufferSource);
        await face.load();
        if (!live) return;
        document.fonts.add(face);
        setFamily(name);
        onMeta({ family: path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]+$/, "") });
      })
      .catch((failure) => live && setError(errorText(failure)));
    return () => {
      live = false;
      if (face) document.fonts.delete(face);
    };
    // onMeta is a reporting callback; a new one must not reload the face.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [root, path, version]);
  if (error) return <div className="flex h-full items-center justify-center text-sm text-red-600">Not a readable font: {error}</div>;
  if (!family) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return (
    <div data-testid="font-view" className="h-full overflow-auto p-6" style={{ fontFamily: family }}>
      <p className="text-5xl">Aa Bb Cc 0123</p>
      {[12, 18, 24, 36, 48].map((px) => (
        <p key={px} style={{ fontSize: px }}>
          {SAMPLE}
        </p>
      ))}
      <p className="mt-4 text-2xl">ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 !?&amp;@#</p>
    </div>
  );
}
