/**
 * A Word document drawn by the document renderer into detached containers, then
 * sanitised and shown in a frame that runs no scripts and loads only data images.
 */
import { useEffect, useRef, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { backend } from "../../native";
import { errorText } from "../../shell/stores/ui";
import { docSrcdoc, DOC_FRAME_SANDBOX, suppressContextMenu } from "../render/docFrame";
import { loadSanitizer } from "../render/sanitize";

/** Larger documents are not previewed: rendering them would hold the page for too long. */
export const DOCX_MAX_BYTES = 52_428_800;

const DOC_HEAD = "<style>html,body{margin:0;background:#e8e8e8}.docx-wrapper{padding:24px 12px!important}</style>";

/** The frame's document for a Word document's bytes. */
export async function docxSrcdoc(bytes: Uint8Array): Promise<string> {
  const [docx, purify] = await Promise.all([import("docx-preview"), loadSanitizer()]);
  if (!purify) throw new Error("the sanitiser could not be loaded");
  const body = document.createElement("div");
  const styles = document.createElement("div");
  await docx.renderAsync(bytes, body, styles, {
    inWrapper: true,
    useBase64URL: true,
    renderAltChunks: false,
    renderComments: false,
    renderChanges: false,
    experimental: false,
    ignoreLastRenderedPageBreak: true,
  });
  return docSrcdoc(styles.innerHTML + body.innerHTML, DOC_HEAD);
}

export interface DocxViewProps {
  root: string;
  path: string;
  version: number;
}

export default function DocxView({ root, path, version }: DocxViewProps) {
  const [state, setState] = useState<{ doc?: string; error?: string }>({});
  const frame = useRef<HTMLIFrameElement>(null);
  useEffect(() => {
    let live = true;
    setState({});
    backend
      .readBytes(root, path, DOCX_MAX_BYTES)
      .then((bytes) => docxSrcdoc(bytes))
      .then(
        (doc) => live && setState({ doc }),
        (failure) => live && setState({ error: errorText(failure) }),
      );
    return () => {
      live = false;
    };
  }, [root, path, version]);
  useEffect(() => {
    const f = frame.current;
    if (!f) return;
    let undo: (() => void) | null = null;
    const onLoad = () => {
      undo?.();
      undo = f.contentDocument ? suppressContextMenu(f.contentDocument) : null;
    };
    f.addEventListener("load", onLoad);
    return () => {
      f.removeEventListener("load", onLoad);
      undo?.();
    };
  }, [state.doc]);
  if (state.error !== undefined)
    return (
      <div data-testid="docx-error" className="flex h-full items-center justify-center p-4 text-center text-sm text-muted">
        This document can't be previewed ({state.error}). Open it in its app instead.
      </div>
    );
  if (state.doc === undefined) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  return <iframe ref={frame} title={path} sandbox={DOC_FRAME_SANDBOX} srcDoc={state.doc} data-testid="docx-view" className="block h-full w-full border-0 bg-[#e8e8e8]" />;
}
