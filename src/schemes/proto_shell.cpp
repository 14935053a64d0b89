// The prototype shell page served at kivoproto://localhost/shell/v1. It only ever hands the
// HTML it receives to a sandboxed child frame's srcdoc; it never evaluates it or inserts it
// into itself, so a prototype gets no origin of its own and cannot reach the application.
#include "schemes/schemes.hpp"

namespace kivo::proto_scheme {

// Kept byte-for-byte stable: the interface carries the same document for use outside the
// desktop application, and the two must not drift.
const std::string_view kShellDocument = R"HTML(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>kivo prototype</title>
<!-- kivo prototype shell v1 (KIVO-PROTO-SEC-01): the received HTML only ever becomes the
     srcdoc of a sandboxed child frame; it is never evaluated or inserted here. The page
     on view stays until the next one has loaded, so edits never flash; a frame still
     loading when a newer document arrives is discarded, unseen. -->
<style>
html,body{margin:0;height:100%;overflow:hidden;background:transparent}
iframe{position:absolute;inset:0;width:100%;height:100%;border:0;display:block}
</style>
</head>
<body>
<script>
(function () {
  "use strict";
  var shown = null;
  var loading = null;
  function setScheme(el, scheme) {
    el.style.colorScheme = scheme;
  }
  window.addEventListener("message", function (e) {
    if (e.source !== window.parent) return;
    var d = e.data;
    if (!d || typeof d !== "object" || d.type !== "kivo-shell-doc") return;
    if (typeof d.html !== "string") return;
    if (typeof d.rev !== "number" || !isFinite(d.rev)) return;
    var scheme = d.scheme === "dark" ? "dark" : "light";
    setScheme(document.documentElement, scheme);
    if (loading) {
      loading.remove();
      loading = null;
    }
    var f = document.createElement("iframe");
    f.setAttribute("sandbox", "allow-scripts allow-forms allow-modals");
    f.title = "Prototype";
    setScheme(f, scheme);
    if (shown) f.style.visibility = "hidden";
    var rev = d.rev;
    loading = f;
    f.addEventListener("load", function () {
      if (loading !== f) return;
      loading = null;
      if (shown) shown.remove();
      shown = f;
      f.style.visibility = "";
      window.parent.postMessage({ type: "kivo-shell-loaded", rev: rev }, "*");
    });
    f.srcdoc = d.html;
    document.body.appendChild(f);
  });
  window.parent.postMessage({ type: "kivo-shell-ready", v: 1 }, "*");
})();
</script>
</body>
</html>
)HTML";

}  // namespace kivo::proto_scheme
