#!/usr/bin/python3
"""The parts of a desktop session the shell talks to over the session bus, made
to be asserted on: a notification server that records every notification and
can click one, and a status-notifier watcher (the tray host) that lets a test
read the tray's menu and choose its items.

    fake_desktop.py serve LOG [--plain]   own the names; append each notification to LOG as a JSON line
                                          (--plain: a server that shows bodies as plain text)
    fake_desktop.py call METHOD [ARGS...]   ask the running server; prints its JSON answer

Methods: TrayItem, TrayMenu, TrayClick LABEL, Invoke ID ACTION.
"""
import json
import sys

from gi.repository import Gio, GLib

NOTIFY_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

CONTROL_XML = """
<node><interface name="com.veltra.TestDesktop">
  <method name="Call"><arg type="s" direction="in"/><arg type="as" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>"""

CONTROL_NAME = "com.veltra.TestDesktop"
CONTROL_PATH = "/com/veltra/TestDesktop"


class Server:
    def __init__(self, log_path, plain=False):
        self.log_path = log_path
        self.plain = plain
        self.next_id = 1
        self.items = []  # (bus name, object path)
        self.conn = None

    # --- notifications -------------------------------------------------
    def notify(self, args):
        app, replaces, icon, summary, body, actions, hints, timeout = args
        nid = replaces or self.next_id
        if not replaces:
            self.next_id += 1
        record = {"id": nid, "app": app, "icon": icon, "summary": summary, "body": body, "actions": list(actions)}
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return GLib.Variant("(u)", (nid,))

    def on_notify_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            caps = ["actions", "body"] + ([] if self.plain else ["body-markup"])
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "Notify":
            invocation.return_value(self.notify(params.unpack()))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
            invocation.return_value(None)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("vlt-test", "vlt", "1", "1.2")))

    # --- tray host -----------------------------------------------------
    def on_watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            if service.startswith("/"):
                item = (sender, service)
            else:
                item = (service, "/StatusNotifierItem")
            if item not in self.items:
                self.items.append(item)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def on_watcher_property(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [b + p for b, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def item_property(self, name):
        bus, path = self.items[-1]
        reply = self.conn.call_sync(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                    GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def layout(self):
        bus, _ = self.items[-1]
        menu_path = self.item_property("Menu")
        reply = self.conn.call_sync(bus, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, root = reply.unpack()
        return bus, menu_path, root

    def tray_menu(self):
        _, _, (_, _, children) = self.layout()
        out = []
        for child in children:
            cid, props, _ = child
            out.append({"id": cid, "label": props.get("label", ""), "type": props.get("type", "standard"),
                        "toggle": props.get("toggle-state", None), "visible": props.get("visible", True)})
        return out

    def tray_click(self, label):
        bus, menu_path, (_, _, children) = self.layout()
        for cid, props, _ in children:
            if props.get("label") == label:
                self.conn.call_sync(bus, menu_path, "com.canonical.dbusmenu", "Event",
                                    GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), 0)),
                                    None, Gio.DBusCallFlags.NONE, 5000, None)
                return True
        return False

    # --- control -------------------------------------------------------
    def on_control_call(self, conn, sender, path, iface, method, params, invocation):
        name, args = params.unpack()
        try:
            if name == "TrayItem":
                if not self.items:
                    answer = None
                else:
                    answer = {k: self.item_property(k) for k in ("Id", "Title", "Status", "IconName", "IconThemePath")}
            elif name == "TrayMenu":
                answer = self.tray_menu() if self.items else None
            elif name == "TrayClick":
                answer = bool(self.items) and self.tray_click(args[0])
            elif name == "Invoke":
                conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 "ActionInvoked", GLib.Variant("(us)", (int(args[0]), args[1])))
                answer = True
            else:
                raise ValueError("unknown method " + name)
            invocation.return_value(GLib.Variant("(s)", (json.dumps(answer),)))
        except Exception as e:  # the test sees the error text
            invocation.return_dbus_error("com.veltra.TestDesktop.Error", str(e))

    def run(self):
        loop = GLib.MainLoop()
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        notify = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML).interfaces[0]
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
        self.conn.register_object("/org/freedesktop/Notifications", notify, self.on_notify_call, None, None)
        self.conn.register_object("/StatusNotifierWatcher", watcher, self.on_watcher_call, self.on_watcher_property, None)
        self.conn.register_object(CONTROL_PATH, control, self.on_control_call, None, None)
        # The control name last: once it is owned, the others are too.
        for name in ("org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher", CONTROL_NAME):
            reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                        Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                sys.exit("cannot own " + name)
        loop.run()


def call(method, args):
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = conn.call_sync(CONTROL_NAME, CONTROL_PATH, CONTROL_NAME, "Call", GLib.Variant("(sas)", (method, args)),
                           GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
    print(reply.unpack()[0])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        Server(sys.argv[2], plain="--plain" in sys.argv[3:]).run()
    elif len(sys.argv) >= 3 and sys.argv[1] == "call":
        call(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
