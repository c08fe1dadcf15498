"""A minimal notification-area host for whole-program tests.

It owns org.kde.StatusNotifierWatcher on the session bus at the given address, so
that the program exports its StatusNotifierItem, and drives the item's menu through its
com.canonical.dbusmenu interface as a panel would: reading the layout, clicking items.
"""

import threading
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayHost:
    def __init__(self, address):
        self.address = address
        self.items = []  # (bus name, object path)
        self.host_registered = True  # False: a watcher that no panel has joined
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            raise RuntimeError("the tray host could not own its bus name")
        # Calls from the test use a connection of their own.
        self.bus = self._connect()

    def _connect(self):
        # Private connections: the process-wide session connection would outlive the bus of
        # one bench.
        return Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _run(self):
        self._context.push_thread_default()
        # A connection of its own, served by this thread's main context.
        conn = self._connect()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        conn.register_object("/StatusNotifierWatcher", info, self._method, self._property, None)

        def acquired(*_):
            self._ready.set()

        Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, acquired, None)
        self._conn = conn
        self._loop.run()

    def _method(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                name, obj = sender, service
            else:
                name, obj = service, "/StatusNotifierItem"
            with self._lock:
                self.items.append((name, obj))
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (name + obj,)))
        invocation.return_value(None)

    def _property(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [n + o for n, o in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host_registered)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
        self._thread.join(5)
        for c in (self.bus, getattr(self, "_conn", None)):
            if c is not None and not c.is_closed():
                c.close_sync(None)

    # ---- the item and its menu ----------------------------------------------------------

    def wait_for_item(self, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            with self._lock:
                if self.items:
                    return self.items[0]
            time.sleep(0.05)
        raise AssertionError("no StatusNotifierItem registered within %ss" % timeout)

    def item_property(self, item, prop):
        name, obj = item
        reply = self.bus.call_sync(name, obj, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)),
                                   None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def menu_layout(self, item):
        """The menu's entries in order: dicts with id, label, type, toggle-type, toggle-state."""
        name, _ = item
        menu_path = self.item_property(item, "Menu")
        reply = self.bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        _revision, (_root, _props, children) = reply.unpack()
        entries = []
        for child in children:
            cid, props, _sub = child
            entry = {"id": cid}
            entry.update(props)
            entries.append(entry)
        return entries

    def entry(self, item, label):
        for e in self.menu_layout(item):
            if e.get("label") == label:
                return e
        raise AssertionError("no menu entry %r" % label)

    def click(self, item, label):
        name, _ = item
        menu_path = self.item_property(item, "Menu")
        e = self.entry(item, label)
        # Panels announce the menu before they click in it.
        self.bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "AboutToShow",
                           GLib.Variant("(i)", (0,)), None, Gio.DBusCallFlags.NONE, 5000, None)
        self.bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (e["id"], "clicked", GLib.Variant("i", 0),
                                                   int(time.time()) & 0xffffffff)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)


if __name__ == "__main__":
    # A host of its own for a session (support/session.py), until the session ends it.
    import sys
    host = TrayHost(sys.argv[1])
    print("ready", flush=True)
    threading.Event().wait()
