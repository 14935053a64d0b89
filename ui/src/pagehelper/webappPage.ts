// The page-world part of an installed web app's script: runs in the page's own world of the
// top frame at document start, before the page's scripts. It gives the page the app
// facilities the engine lacks — the Badging API, notifications, and `window.close()` of a
// sign-in pop-up — and hands each request to the web-app script of the application's world
// as a DOM event. It holds no secret; everything it sends is the page's own request.
//
// Placeholder filled by the host: whether the app may show notifications (true or false).

import { APP_EVENT } from "./relay";

const PLACES: Record<string, unknown> = { notifications: "__KIVO_NOTIFY__" };

(() => {
  const w = window as unknown as Record<string, unknown>;
  if (window.top !== window || w.__kivoWebApp) return;
  const stringify = JSON.stringify;
  const create = Object.create;
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  const NativeNumber = Number;
  const NativePromise = Promise;
  const doc = document;
  const later = setTimeout;
  define(w, "__kivoWebApp", { value: true, writable: false, enumerable: false, configurable: false });
  const popup = !!window.opener;

  const ask = (op: string, fields: Record<string, unknown>) => {
    try {
      const body = create(null) as Record<string, unknown>;
      body.op = op;
      for (const k of Object.keys(fields)) body[k] = fields[k];
      apply(dispatch, doc, [new NativeCustomEvent(APP_EVENT, { detail: apply(stringify, JSON, [body]) })]);
    } catch {
      // A request that cannot be handed over is dropped.
    }
  };

  // Badging API.
  try {
    const proto = Object.getPrototypeOf(navigator) as Record<string, unknown>;
    define(proto, "setAppBadge", {
      configurable: true,
      writable: true,
      value: function setAppBadge(contents?: unknown) {
        if (contents === undefined) {
          ask("badge", { flag: true });
          return NativePromise.resolve();
        }
        const n = NativeNumber(contents);
        if (!Number.isFinite(n) || n < 0)
          return NativePromise.reject(new TypeError("setAppBadge: the badge must be a non-negative number"));
        const count = Math.min(99999, Math.trunc(n));
        ask("badge", count === 0 ? { clear: true } : { count });
        return NativePromise.resolve();
      },
    });
    define(proto, "clearAppBadge", {
      configurable: true,
      writable: true,
      value: function clearAppBadge() {
        ask("badge", { clear: true });
        return NativePromise.resolve();
      },
    });
  } catch {
    // The page keeps what it had.
  }

  // Notifications: the permission is the app's setting when the page was created.
  const permission = PLACES.notifications === true || String(PLACES.notifications) === "true" ? "granted" : "denied";
  const show = (title: unknown, options: unknown) => {
    if (permission !== "granted") return;
    const o = (options && typeof options === "object" ? options : {}) as Record<string, unknown>;
    // As text: a missing value (and a false title) is empty, anything else its own text ("null" too).
    const s = (v: unknown) => (v === undefined ? "" : String(v));
    ask("notify", { title: (title === false ? "" : s(title)).slice(0, 200), body: s(o.body).slice(0, 500), tag: s(o.tag).slice(0, 100) });
  };
  try {
    // A plain function rather than a class: a call without `new` must reach the body and get
    // the browser's own refusal, where a class would be refused by the engine with its text.
    const KivoNotification = function KivoNotification(this: Record<string, unknown>, title?: unknown, options?: Record<string, unknown>) {
      if (!new.target) throw new TypeError("Failed to construct 'Notification'");
      const o = options ?? {};
      this.title = title === undefined ? "" : String(title);
      this.body = o.body === undefined ? "" : String(o.body);
      this.tag = o.tag === undefined ? "" : String(o.tag);
      this.data = o.data;
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      show(title, o);
      later(() => {
        if (typeof this.onshow === "function") (this.onshow as (e: Event) => void).call(this, new Event("show"));
      }, 0);
    };
    const nothing = () => {};
    for (const name of ["close", "addEventListener", "removeEventListener"])
      define(KivoNotification.prototype, name, { configurable: true, writable: true, value: nothing });
    define(KivoNotification, "permission", { configurable: true, get: () => permission });
    define(KivoNotification, "maxActions", { configurable: true, get: () => 0 });
    define(KivoNotification, "requestPermission", {
      configurable: true,
      writable: true,
      value: function requestPermission(callback?: (p: string) => void) {
        if (typeof callback === "function") later(() => callback(permission), 0);
        return NativePromise.resolve(permission);
      },
    });
    define(w, "Notification", { configurable: true, writable: true, value: KivoNotification });
  } catch {
    // The page keeps what it had.
  }
  try {
    const reg = w.ServiceWorkerRegistration as { prototype: Record<string, unknown> } | undefined;
    if (reg) {
      define(reg.prototype, "showNotification", {
        configurable: true,
        writable: true,
        value: function showNotification(title: unknown, options: unknown) {
          show(title, options);
          return NativePromise.resolve();
        },
      });
      define(reg.prototype, "getNotifications", {
        configurable: true,
        writable: true,
        value: () => NativePromise.resolve([]),
      });
    }
    const perms = navigator.permissions as { query?: (d: { name?: string }) => Promise<unknown> } | undefined;
    if (perms && typeof perms.query === "function") {
      const query = perms.query.bind(perms);
      define(perms, "query", {
        configurable: true,
        writable: true,
        value: (d: { name?: string }) =>
          d && d.name === "notifications"
            ? NativePromise.resolve({ state: permission, onchange: null, addEventListener() {} })
            : query(d),
      });
    }
  } catch {
    // The page keeps what it had.
  }

  // A sign-in pop-up that closes itself tells the application which one it was.
  if (popup) {
    const close = window.close;
    define(w, "close", {
      configurable: true,
      writable: true,
      value: function closeWindow() {
        ask("close", {});
        try {
          apply(close, window, []);
        } catch {
          // The application closes the pop-up itself.
        }
      },
    });
  }
})();
