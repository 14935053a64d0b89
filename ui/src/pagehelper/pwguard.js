// The password guard: keeps an agent's scripts from typing, reading or setting passwords in
// a page. It runs at document start in every frame of a tab of an ordinary session, in the
// page's own script world, before any script of the page; it posts nothing and keeps
// nothing outside the page. Agents' expressions run through `__kivopw.run`; code of the
// page itself is never refused.
(function () {
  "use strict";
  // One guard per window. A same-origin frame the page's scripts reach before the engine gave
  // it a guard of its own (a fresh about:blank frame) gets one from the guard of its parent.
  function install(W) {
    if (Object.prototype.hasOwnProperty.call(W, "__kivopw")) return;
    var PLACES = { mode: "__KIVO_PWG_MODE__" };
    var MODE = PLACES.mode;
    var apply = Reflect.apply;
    var getOwn = Object.getOwnPropertyDescriptor;
    var defProp = Object.defineProperty;
    var freeze = Object.freeze;
    var create = Object.create;
    var NativeError = W.Error;
    var NativeWeakMap = W.WeakMap;
    var NativeWeakSet = W.WeakSet;
    var NativeMutationObserver = W.MutationObserver;
    var now = Date.now;
    var setTimer = W.setTimeout;
    var fnToString = W.Function.prototype.toString;
    var hasOwn = Object.prototype.hasOwnProperty;
    var strIndexOf = String.prototype.indexOf;
    var strLower = String.prototype.toLowerCase;
    var strSplit = String.prototype.split;
    var strTrim = String.prototype.trim;
    var strSlice = String.prototype.slice;
    var reTest = RegExp.prototype.test;
    var arrPush = Array.prototype.push;
    var Input = W.HTMLInputElement;
    var ElementProto = W.Element.prototype;
    var InputProto = Input.prototype;
    var valueDesc = getOwn(InputProto, "value");
    var defaultValueDesc = getOwn(InputProto, "defaultValue");
    var typeDesc = getOwn(InputProto, "type");
    var autocompleteDesc = getOwn(InputProto, "autocomplete");
    var getAttr = ElementProto.getAttribute;
    var setAttr = ElementProto.setAttribute;
    var hasAttr = ElementProto.hasAttribute;
    var localNameGet = getOwn(ElementProto, "localName").get;
    var namespaceGet = getOwn(ElementProto, "namespaceURI").get;
    var qsa = W.Document.prototype.querySelectorAll;
    var shadowQsa = W.DocumentFragment.prototype.querySelectorAll;
    var JSONstringify = JSON.stringify;

    var SKIP = 3; // the guard's own frames on top of every stack it takes
    var REFUSAL =
      ' is a password field: kivo does not let agents type passwords, nor read or set them from scripts (only in clean sessions, for testing) — ask the user to sign in with browser.handoff {message: "Sign in, then press Done"}';
    var HELD =
      " is a password field: kivo does not let agents type passwords, nor run a script on a page while it holds the user’s password (only in clean sessions, for testing) — use browser.snapshot / click / press instead, or ask the user with browser.handoff {message: \"…\"}; scripts run here again once the password is sent or cleared";

    var running = false;
    var active = false;
    var armedHere = false;
    var lastRefusal = null;
    var revealed = new NativeWeakSet();
    var userTyped = new NativeWeakSet();
    var pageSet = new NativeWeakSet();
    var roots = [];
    var natives = new NativeWeakMap(); // replacement → the native it stands for
    var ancestors = [];
    try {
      var p = W;
      for (var i = 0; i < 20 && p.parent && p.parent !== p; i++) {
        p = p.parent;
        if (p.__kivopw) arrPush.call(ancestors, p.__kivopw);
      }
      if (W.opener && W.opener.__kivopw) arrPush.call(ancestors, W.opener.__kivopw);
    } catch (e) {
      // A cross-origin ancestor has no guard this frame can see.
    }

    function lower(s) {
      return apply(strLower, String(s), []);
    }
    function isActive() {
      if (active) return true;
      for (var i = 0; i < ancestors.length; i++) {
        try {
          if (ancestors[i].active()) return true;
        } catch (e) {}
      }
      return false;
    }
    function isArmed() {
      if (armedHere || isActive()) return true;
      for (var i = 0; i < ancestors.length; i++) {
        try {
          if (ancestors[i].armed()) return true;
        } catch (e) {}
      }
      return false;
    }
    function tokens(text) {
      return apply(strSplit, lower(text || ""), [/\s+/]);
    }
    // An input element of any frame: a frame's elements are not instances of this window's classes.
    function isInput(el) {
      if (!el || typeof el !== "object") return false;
      try {
        return apply(localNameGet, el, []) === "input" && apply(namespaceGet, el, []) === "http://www.w3.org/1999/xhtml";
      } catch (e) {
        return false;
      }
    }
    function isPassword(el) {
      if (!isInput(el)) return false;
      if (revealed.has(el)) return true;
      if (lower(apply(getAttr, el, ["type"]) || "") === "password") return true;
      if (apply(hasAttr, el, ["data-kivo-password"])) return true;
      var ac = tokens(apply(getAttr, el, ["autocomplete"]));
      for (var i = 0; i < ac.length; i++) if (ac[i] === "current-password" || ac[i] === "new-password") return true;
      return false;
    }
    function describe(el) {
      var names = ["aria-label", "name", "id", "placeholder"];
      for (var i = 0; i < names.length; i++) {
        var v = apply(getAttr, el, [names[i]]);
        if (v) return "input “" + apply(strSlice, v, [0, 60]) + "”";
      }
      return "input (password)";
    }
    function refuse(el) {
      var msg = describe(el) + REFUSAL;
      if (!active) {
        lastRefusal = { msg: msg, at: now() };
        setTimer(function () {
          lastRefusal = null;
        }, 0);
      }
      throw new NativeError(msg);
    }
    function agentOnStack() {
      var limit = NativeError.stackTraceLimit;
      var stack;
      try {
        NativeError.stackTraceLimit = 200;
        stack = new NativeError().stack;
      } finally {
        NativeError.stackTraceLimit = limit;
      }
      if (!stack) return true;
      var lines = apply(strSplit, String(stack), ["\n"]);
      var kept = [];
      for (var i = 0; i < lines.length; i++) {
        var l = apply(strTrim, lines[i], []);
        if (i === 0 && (l === "Error" || apply(strIndexOf, l, ["Error:"]) === 0)) continue;
        if (l) arrPush.call(kept, l);
      }
      if (kept.length >= 200) return true;
      if (kept.length <= SKIP) return true;
      for (var j = SKIP; j < kept.length; j++) {
        var line = kept[j];
        if (apply(strIndexOf, line, ["kivo-agent-eval"]) >= 0) return true;
        if (apply(strIndexOf, line, ["eval at "]) >= 0 || apply(strIndexOf, line, ["<anonymous>:"]) >= 0) return true;
        var at = apply(strIndexOf, line, ["@"]);
        if (at >= 0) {
          var loc = apply(strSlice, line, [at + 1]);
          if (loc !== "[native code]" && !apply(reTest, /:\d+:\d+$/, [loc])) return true;
        }
      }
      return false;
    }
    function agentCalls() {
      if (isActive()) return true;
      if (!isArmed()) return false;
      return agentOnStack();
    }

    // Replacing a built-in so that it still reads as the native one.
    function disguise(replacement, native) {
      natives.set(replacement, native);
      // The guards above this frame answer for it too: their toString may be the one asked.
      for (var a = 0; a < ancestors.length; a++) {
        try {
          ancestors[a].disguise(replacement, native);
        } catch (e) {}
      }
      try {
        defProp(replacement, "name", { value: native.name });
        defProp(replacement, "length", { value: native.length });
      } catch (e) {}
      return replacement;
    }
    function nativeText(fn) {
      var n = fn;
      for (var i = 0; i < 8 && natives.has(n); i++) n = natives.get(n);
      return n === fn ? undefined : apply(fnToString, n, []);
    }
    // What a guard above replaced reads as native here too: a page may ask a frame's toString.
    function anyNativeText(fn) {
      var text = nativeText(fn);
      for (var a = 0; text === undefined && a < ancestors.length; a++) {
        try {
          text = ancestors[a].nativeText(fn);
        } catch (e) {}
      }
      return text;
    }
    var toStringReplacement = {
      toString() {
        var text = anyNativeText(this);
        return text !== undefined ? text : apply(fnToString, this, []);
      },
    }.toString;
    disguise(toStringReplacement, fnToString);
    defProp(W.Function.prototype, "toString", { value: toStringReplacement, writable: true, configurable: true });

    function wrapAccessor(proto, name, desc, onGet, onSet, onResult) {
      if (!desc) return;
      var get = desc.get;
      var set = desc.set;
      var d = { configurable: true, enumerable: desc.enumerable };
      if (get)
        d.get = disguise(
          {
            get() {
              if (onGet) onGet(this);
              var result = apply(get, this, []);
              if (onResult) onResult(result);
              return result;
            },
          }.get,
          get,
        );
      if (set)
        d.set = disguise(
          {
            set(v) {
              if (onSet) onSet(this, v);
              return apply(set, this, [v]);
            },
          }.set,
          set,
        );
      defProp(proto, name, d);
    }
    function rawValue(el) {
      return apply(valueDesc.get, el, []);
    }
    function guardRead(el) {
      if (isPassword(el) && agentCalls()) refuse(el);
    }
    function guardWrite(el, v) {
      if (!isPassword(el)) return;
      var s = String(v);
      if (s === "" || s === rawValue(el)) return;
      if (agentCalls()) refuse(el);
      apply(pageSet.add, pageSet, [el]);
    }
    wrapAccessor(InputProto, "value", valueDesc, guardRead, guardWrite);
    wrapAccessor(InputProto, "defaultValue", defaultValueDesc, null, guardWrite);
    wrapAccessor(InputProto, "selectionStart", getOwn(InputProto, "selectionStart"), guardRead, null);
    wrapAccessor(InputProto, "selectionEnd", getOwn(InputProto, "selectionEnd"), guardRead, null);

    // A change of type or autocomplete that makes a password field stop being one (or turns
    // an input holding a value into one).
    function wouldChange(el, attr, value) {
      if (!isInput(el)) return false;
      var was = isPassword(el);
      var typeNow = attr === "type" ? value : apply(getAttr, el, ["type"]);
      var acNow = attr === "autocomplete" ? value : apply(getAttr, el, ["autocomplete"]);
      var ac = tokens(acNow);
      var after = lower(typeNow || "") === "password" || apply(hasAttr, el, ["data-kivo-password"]);
      for (var i = 0; i < ac.length; i++) if (ac[i] === "current-password" || ac[i] === "new-password") after = true;
      if (was && !after) return "leave";
      if (!was && after && rawValue(el) !== "") return "join";
      return false;
    }
    function guardAttr(el, name, value) {
      var n = lower(name);
      if (n.length < 4 || n.length > 12) return;
      if (n === "type" || n === "autocomplete") {
        var change = wouldChange(el, n, value);
        if (!change) return;
        if (agentCalls()) refuse(el);
        if (change === "leave") {
          apply(revealed.add, revealed, [el]);
          apply(setAttr, el, ["data-kivo-password", ""]);
        }
      } else if ((n === "pattern" || n === "minlength" || n === "maxlength") && isPassword(el) && agentCalls()) {
        refuse(el);
      } else if (n === "value" && isPassword(el)) {
        guardWrite(el, value === null ? "" : value);
      }
    }
    wrapAccessor(InputProto, "type", typeDesc, null, function (el, v) {
      guardAttr(el, "type", v);
    });
    wrapAccessor(InputProto, "autocomplete", autocompleteDesc, null, function (el, v) {
      guardAttr(el, "autocomplete", v);
    });
    ["pattern", "minLength", "maxLength"].forEach(function (name) {
      wrapAccessor(InputProto, name, getOwn(InputProto, name), null, function (el) {
        if (isPassword(el) && agentCalls()) refuse(el);
      });
    });
    function replaceMethod(proto, name, before) {
      var native = proto[name];
      if (typeof native !== "function") return;
      var holder = {
        [name]() {
          before(this, arguments);
          return apply(native, this, arguments);
        },
      };
      var replacement = disguise(holder[name], native);
      defProp(proto, name, { value: replacement, writable: true, configurable: true });
    }
    replaceMethod(ElementProto, "getAttribute", function (el, args) {
      if (lower(args[0]) === "value") guardRead(el);
    });
    replaceMethod(ElementProto, "setAttribute", function (el, args) {
      guardAttr(el, String(args[0]), args[1] === undefined ? "undefined" : String(args[1]));
    });
    replaceMethod(ElementProto, "setAttributeNS", function (el, args) {
      if (args[0] === null || args[0] === undefined || args[0] === "") guardAttr(el, String(args[1]), String(args[2]));
    });
    replaceMethod(ElementProto, "removeAttribute", function (el, args) {
      guardAttr(el, String(args[0]), null);
    });
    replaceMethod(ElementProto, "toggleAttribute", function (el, args) {
      var n = String(args[0]);
      var present = apply(hasAttr, el, [n]);
      var force = args.length > 1 ? !!args[1] : !present;
      if (present && !force) guardAttr(el, n, null);
    });
    replaceMethod(InputProto, "setRangeText", function (el) {
      if (isPassword(el) && agentCalls()) refuse(el);
    });
    var PASSING = { selectall: 1, delete: 1, forwarddelete: 1, unselect: 1, copy: 1 };
    replaceMethod(W.Document.prototype, "execCommand", function (doc, args) {
      if (PASSING[lower(args[0])] === 1) return;
      var el = doc.activeElement;
      for (var i = 0; i < 50 && el && el.shadowRoot && el.shadowRoot.activeElement; i++) el = el.shadowRoot.activeElement;
      if (isPassword(el) && agentCalls()) refuse(el);
    });
    replaceMethod(ElementProto, "attachShadow", function () {});
    var attach = ElementProto.attachShadow;
    if (attach) {
      var attachNative = natives.get(attach) || attach;
      var attachReplacement = disguise(
        {
          attachShadow() {
            var root = apply(attachNative, this, arguments);
            arrPush.call(roots, root);
            if (armedHere) watch(root);
            return root;
          },
        }.attachShadow,
        attachNative,
      );
      defProp(ElementProto, "attachShadow", { value: attachReplacement, writable: true, configurable: true });
    }
    // Same-origin frames the page's scripts reach: while the document is armed they get this
    // guard (a fresh frame may have none of its own yet); otherwise only their toString learns
    // what this guard replaced. Another origin's frame throws on the first look and is left.
    var toStringTaught = new NativeWeakSet();
    function reachFrame(win) {
      if (!win) return;
      try {
        if (apply(hasOwn, win, ["__kivopw"])) {
          if (isArmed()) win.__kivopw.taint();
          return;
        }
        if (isArmed()) {
          install(win);
          return;
        }
        if (toStringTaught.has(win)) return;
        apply(toStringTaught.add, toStringTaught, [win]);
        var frameToString = win.Function.prototype.toString;
        var taught = disguise(
          {
            toString() {
              var text = nativeText(this);
              return text !== undefined ? text : apply(frameToString, this, []);
            },
          }.toString,
          frameToString,
        );
        defProp(win.Function.prototype, "toString", { value: taught, writable: true, configurable: true });
      } catch (e) {}
    }
    ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement"].forEach(function (kind) {
      var proto = W[kind] && W[kind].prototype;
      if (!proto) return;
      wrapAccessor(proto, "contentWindow", getOwn(proto, "contentWindow"), null, null, reachFrame);
      wrapAccessor(proto, "contentDocument", getOwn(proto, "contentDocument"), null, null, function (doc) {
        reachFrame(doc && doc.defaultView);
      });
    });

    var NativeFormData = W.FormData;
    if (NativeFormData) {
      var FormDataReplacement = function FormData(form) {
        if (!new.target) throw new W.TypeError("Constructor FormData requires 'new'");
        if (form && agentCalls()) {
          var fields = apply(qsa, W.document, ["input"]);
          for (var i = 0; i < fields.length; i++)
            if (fields[i].form === form && isPassword(fields[i]) && rawValue(fields[i]) !== "") refuse(fields[i]);
        }
        return Reflect.construct(NativeFormData, arguments, new.target);
      };
      FormDataReplacement.prototype = NativeFormData.prototype;
      disguise(FormDataReplacement, NativeFormData);
      defProp(W, "FormData", { value: FormDataReplacement, writable: true, configurable: true });
    }

    // Key listeners an agent adds are not called for events in password fields.
    var KEY_EVENTS = {
      keydown: 1, keyup: 1, keypress: 1, input: 1, beforeinput: 1, textinput: 1,
      compositionstart: 1, compositionupdate: 1, compositionend: 1, paste: 1,
    };
    var wrappers = new NativeWeakMap();
    var ET = W.EventTarget.prototype;
    var nativeAdd = ET.addEventListener;
    var nativeRemove = ET.removeEventListener;
    function inPassword(ev) {
      var t = ev.target;
      if (isPassword(t)) return true;
      var doc = t && (t.ownerDocument || t.document || t);
      return !!(doc && doc.activeElement && isPassword(doc.activeElement));
    }
    function wrapperOf(listener) {
      var w = wrappers.get(listener);
      if (!w) {
        w = function (ev) {
          if (inPassword(ev)) return;
          return typeof listener === "function" ? apply(listener, this, [ev]) : listener.handleEvent(ev);
        };
        wrappers.set(listener, w);
      }
      return w;
    }
    defProp(ET, "addEventListener", {
      value: disguise(
        {
          addEventListener(type, listener) {
            if (listener && KEY_EVENTS[lower(type)] === 1 && agentCalls()) {
              var args = [type, wrapperOf(listener)];
              for (var i = 2; i < arguments.length; i++) arrPush.call(args, arguments[i]);
              return apply(nativeAdd, this, args);
            }
            return apply(nativeAdd, this, arguments);
          },
        }.addEventListener,
        nativeAdd,
      ),
      writable: true,
      configurable: true,
    });
    defProp(ET, "removeEventListener", {
      value: disguise(
        {
          removeEventListener(type, listener) {
            var w = listener && wrappers.get(listener);
            if (w) apply(nativeRemove, this, [type, w, arguments[2]]);
            return apply(nativeRemove, this, arguments);
          },
        }.removeEventListener,
        nativeRemove,
      ),
      writable: true,
      configurable: true,
    });

    // The same for handlers an agent sets through on-event properties (onkeydown = …): the page
    // reads back the handler it was given.
    var handlerOf = new NativeWeakMap(); // wrapper → the agent's handler
    function guardHandler(target, name, desc) {
      var get = desc.get;
      var set = desc.set;
      try {
        defProp(target, name, {
          configurable: true,
          enumerable: desc.enumerable,
          get: disguise(
            {
              get() {
                var h = apply(get, this, []);
                var given = h && handlerOf.get(h);
                return given || h;
              },
            }.get,
            get,
          ),
          set: disguise(
            {
              set(v) {
                if (typeof v === "function" && agentCalls()) {
                  var handler = v;
                  v = function (ev) {
                    if (inPassword(ev)) return undefined;
                    return apply(handler, this, arguments);
                  };
                  handlerOf.set(v, handler);
                }
                return apply(set, this, [v]);
              },
            }.set,
            set,
          ),
        });
      } catch (e) {}
    }
    function guardHandlers(target) {
      if (!target) return;
      for (var type in KEY_EVENTS) {
        var desc = getOwn(target, "on" + type);
        if (desc && desc.get && desc.set) guardHandler(target, "on" + type, desc);
      }
    }
    guardHandlers(W.HTMLElement && W.HTMLElement.prototype);
    guardHandlers(W.SVGElement && W.SVGElement.prototype);
    guardHandlers(W.Document && W.Document.prototype);
    guardHandlers(W);
    guardHandlers(W.Window && W.Window.prototype);

    // The user's own typing marks a field's value as theirs.
    apply(nativeAdd, W, [
      "input",
      function (ev) {
        if (ev.isTrusted && isPassword(ev.target)) apply(userTyped.add, userTyped, [ev.target]);
      },
      true,
    ]);

    function passwordFields() {
      var out = [];
      var all = apply(qsa, W.document, ["input"]);
      for (var i = 0; i < all.length; i++) if (isPassword(all[i])) arrPush.call(out, all[i]);
      for (var r = 0; r < roots.length; r++) {
        var inRoot = apply(shadowQsa, roots[r], ["input"]);
        for (var j = 0; j < inRoot.length; j++) if (isPassword(inRoot[j])) arrPush.call(out, inRoot[j]);
      }
      var frames = apply(qsa, W.document, ["iframe,frame"]);
      for (var f = 0; f < frames.length; f++) {
        try {
          var d = frames[f].contentDocument;
          if (!d) continue;
          var inner = apply(qsa, d, ["input"]);
          for (var k = 0; k < inner.length; k++) {
            var el = inner[k];
            var t = lower(el.getAttribute("type") || "");
            if (t === "password" || isPassword(el)) arrPush.call(out, el);
          }
        } catch (e) {}
      }
      return out;
    }
    function valueOf(el) {
      try {
        return rawValue(el);
      } catch (e) {
        // A field of another frame: that frame's own getter.
        var d = getOwn(el.ownerDocument.defaultView.HTMLInputElement.prototype, "value");
        return apply(d.get, el, []);
      }
    }
    function setValueOf(el, v) {
      apply(valueDesc.set, el, [v]);
    }

    function watch(root) {
      if (!NativeMutationObserver) return;
      new NativeMutationObserver(function (records) {
        for (var i = 0; i < records.length; i++) {
          if (records[i].type === "attributes") {
            var marked = records[i].target;
            if (revealed.has(marked) && !apply(hasAttr, marked, ["data-kivo-password"]))
              apply(setAttr, marked, ["data-kivo-password", ""]);
            continue;
          }
          var added = records[i].addedNodes;
          for (var j = 0; j < added.length; j++) {
            var node = added[j];
            var list = isInput(node) ? [node] : node.querySelectorAll ? node.querySelectorAll("input") : [];
            for (var k = 0; k < list.length; k++) {
              var el = list[k];
              if (isPassword(el) && rawValue(el) !== "" && !userTyped.has(el) && !pageSet.has(el)) setValueOf(el, "");
            }
          }
        }
      }).observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-kivo-password"] });
    }
    function arm() {
      if (armedHere) return;
      armedHere = true;
      watch(W.document);
      for (var i = 0; i < roots.length; i++) watch(roots[i]);
      var frames = apply(qsa, W.document, ["iframe,frame,object"]);
      for (var f = 0; f < frames.length; f++) reachFrame(frames[f].contentWindow);
    }

    function run(fn) {
      if (running) throw new NativeError("kivo’s password guard runs one agent script at a time");
      var fields = passwordFields();
      var before = [];
      for (var i = 0; i < fields.length; i++) {
        var v = valueOf(fields[i]);
        if (v !== "") throw new NativeError(describe(fields[i]) + HELD);
        arrPush.call(before, v);
      }
      arm();
      running = true;
      active = true;
      var value;
      var error = null;
      var threw = false;
      try {
        value = fn();
      } catch (e) {
        threw = true;
        error = e;
      } finally {
        active = false;
        running = false;
      }
      var after = passwordFields();
      var firstChanged = null;
      var seen = [];
      for (var j = 0; j < after.length; j++) {
        var el = after[j];
        var idx = -1;
        for (var k = 0; k < fields.length; k++) if (fields[k] === el) idx = k;
        var was = idx >= 0 ? before[idx] : "";
        var nowV = valueOf(el);
        arrPush.call(seen, nowV);
        if (nowV !== "" && nowV !== was) {
          setValueOf(el, was);
          if (!firstChanged) firstChanged = el;
        }
      }
      if (firstChanged) throw new NativeError(describe(firstChanged) + REFUSAL);
      if (threw) throw error;
      var done = false;
      return freeze({
        value: value,
        finish: function (text) {
          if (done) return;
          done = true;
          var s = String(text);
          var held = passwordFields();
          for (var m = 0; m < held.length; m++) {
            var pv = valueOf(held[m]);
            if (pv.length < 4) continue;
            var escaped = apply(strSlice, apply(JSONstringify, JSON, [pv]), [1, -1]);
            if (apply(strIndexOf, s, [pv]) >= 0 || apply(strIndexOf, s, [escaped]) >= 0)
              throw new NativeError(describe(held[m]) + REFUSAL);
          }
        },
      });
    }

    var api = create(null);
    api.mode = MODE;
    api.run = run;
    api.active = isActive;
    api.armed = isArmed;
    api.taint = arm;
    api.nativeText = nativeText;
    api.disguise = function (replacement, native) {
      disguise(replacement, native);
    };
    api.refusal = function () {
      var r = lastRefusal;
      lastRefusal = null;
      return r && now() - r.at < 2000 ? r.msg : undefined;
    };
    defProp(W, "__kivopw", { value: freeze(api), writable: false, configurable: false, enumerable: false });
    if (isArmed()) arm();
  }
  install(window);
})();
