#!/usr/bin/python3
"""Longest wait of the application's GTK main thread while this runs.

The accessibility bridge answers on the GTK main thread, so a property read over the
accessibility bus every 10 ms takes as long as the main loop is held (plus a fraction of a
millisecond of the bus). Started with the pid of the application; prints "ready" once its
name is found, then, on SIGTERM or end of standard input, one JSON line with the longest
round trip, the 99th percentile and the count, in milliseconds.
"""
import json
import os
import signal
import sys
import threading
import time

from gi.repository import Gio, GLib


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    address = reply.unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def call(bus, name, path, iface, method, args, sig, timeout=5000):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(sig) if sig else None,
                         Gio.DBusCallFlags.NONE, timeout, None).unpack()


def find_app(bus, pid):
    for _ in range(200):
        names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
        for n in names:
            if not n.startswith(":"):
                continue
            try:
                p = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (n,)), "(u)")[0]
            except GLib.Error:
                continue
            if p == pid:
                return n
        time.sleep(0.05)
    raise SystemExit(f"no accessibility connection of pid {pid}")


def main():
    pid = int(sys.argv[1])
    bus = a11y_bus()
    name = find_app(bus, pid)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    print("ready", flush=True)
    times = []
    args = GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount"))
    while not stop.is_set():
        t0 = time.monotonic()
        call(bus, name, "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get", args, "(v)")
        times.append((time.monotonic() - t0) * 1000)
        time.sleep(0.01)
    times.sort()
    out = {"max": round(times[-1], 1) if times else None,
           "p99": round(times[int(len(times) * 0.99)], 1) if times else None, "n": len(times)}
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
