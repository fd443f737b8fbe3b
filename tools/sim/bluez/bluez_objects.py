"""The org.bluez objects: ObjectManager root, Adapter1, Device1, GattService1, GattCharacteristic1,
GattDescriptor1, with BlueZ's behaviour where clients can see it (per-client discovery sessions and merged
filters, temporary devices that vanish, GATT objects that exist only while connected, a read that also changes
Value, AcquireNotify sockets that carry notifications only)."""

import collections
import socket
import time

import dbus
import dbus.service
from gi.repository import GLib

from peripheral import GattError, full_uuid

BLUEZ = "org.bluez"
PROPS = "org.freedesktop.DBus.Properties"
OM = "org.freedesktop.DBus.ObjectManager"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHRC = "org.bluez.GattCharacteristic1"
DESC = "org.bluez.GattDescriptor1"

FILTER_KEYS = ("UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable", "Pattern")


def dbus_error(name, message):
    return dbus.DBusException(message, name=name)


def byte_array(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


def str_array(items):
    return dbus.Array([dbus.String(s) for s in items], signature="s")


def plain(value):
    """A D-Bus value as plain JSON-able Python (for records and the control socket)."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).hex()
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


class PropObject(dbus.service.Object):
    """An object whose properties live in self.props[interface][name]; a None value means the property is absent."""

    def __init__(self, world, path):
        super().__init__(world.bus, path)
        self.world = world
        self.path = path
        self.props = {}

    def managed(self):
        out = {"org.freedesktop.DBus.Introspectable": dbus.Dictionary({}, signature="sv"),
               PROPS: dbus.Dictionary({}, signature="sv")}
        for iface, props in self.props.items():
            out[iface] = dbus.Dictionary({k: v for k, v in props.items() if v is not None}, signature="sv")
        return out

    def set_prop(self, iface, name, value, force=False):
        old = self.props[iface].get(name)
        self.props[iface][name] = value
        if value is None:
            if old is not None:
                self.PropertiesChanged(iface, dbus.Dictionary({}, signature="sv"), str_array([name]))
        elif force or old != value:
            self.PropertiesChanged(iface, dbus.Dictionary({name: value}, signature="sv"), str_array([]))

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface not in self.props:
            raise dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"No such interface '{iface}'")
        value = self.props[iface].get(name)
        if value is None:
            raise dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"No such property '{name}'")
        return value

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface not in self.props:
            raise dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"No such interface '{iface}'")
        return {k: v for k, v in self.props[iface].items() if v is not None}

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, iface, name, value):
        raise dbus_error("org.freedesktop.DBus.Error.PropertyReadOnly", f"Property '{name}' is not writable")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


class Root(dbus.service.Object):
    def __init__(self, world):
        super().__init__(world.bus, "/")
        self.world = world

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return {path: obj.managed() for path, obj in self.world.objects.items()}

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Adapter(PropObject):
    def __init__(self, world, conf):
        super().__init__(world, "/org/bluez/hci0")
        self.props[ADAPTER] = {
            "Address": dbus.String(conf.get("address", "00:AA:00:00:00:01")),
            "AddressType": dbus.String("public"),
            "Name": dbus.String(conf.get("name", "sim")),
            "Alias": dbus.String(conf.get("name", "sim")),
            "Class": dbus.UInt32(0),
            "Powered": dbus.Boolean(conf.get("powered", True)),
            "Discoverable": dbus.Boolean(False),
            "Pairable": dbus.Boolean(True),
            "Discovering": dbus.Boolean(False),
            "UUIDs": str_array([]),
        }
        self.filters = {}   # sender -> filter set with SetDiscoveryFilter (kept until replaced or the client leaves)
        self.sessions = {}  # sender -> filter in effect for that client's discovery
        self.watches = {}

    # --- the merged filter of all running sessions, as BlueZ programs the controller with it
    def merged_filter(self):
        if not self.sessions:
            return None
        fs = list(self.sessions.values())
        transports = {f.get("Transport", "auto") for f in fs}
        uuids = set()
        any_without_uuids = False
        for f in fs:
            if f.get("UUIDs"):
                uuids.update(full_uuid(u) for u in f["UUIDs"])
            else:
                any_without_uuids = True
        rssis = [f["RSSI"] for f in fs if "RSSI" in f]
        return {
            "Transport": transports.pop() if len(transports) == 1 else "auto",
            "UUIDs": [] if any_without_uuids else sorted(uuids),
            "RSSI": min(rssis) if rssis and len(rssis) == len(fs) else None,
            "DuplicateData": any(f.get("DuplicateData", True) for f in fs),
        }

    def _watch(self, sender):
        if sender in self.watches:
            return

        def gone(owner):
            if owner == "":
                self.filters.pop(sender, None)
                if self.sessions.pop(sender, None) is not None:
                    self.world.record("discovery_client_left", sender=sender)
                    self.world.discovery_changed()
                w = self.watches.pop(sender, None)
                if w:
                    w.cancel()
        self.watches[sender] = self.world.bus.watch_name_owner(sender, gone)

    @dbus.service.method(ADAPTER, in_signature="a{sv}", sender_keyword="sender")
    def SetDiscoveryFilter(self, options, sender=None):
        f = {}
        for key, value in options.items():
            if key not in FILTER_KEYS:
                raise dbus_error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call")
            f[str(key)] = plain(value)
        if f.get("Transport", "auto") not in ("auto", "bredr", "le"):
            raise dbus_error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call")
        self.world.record("set_discovery_filter", sender=str(sender), filter=f)
        self._watch(sender)
        if f:
            self.filters[sender] = f
        else:
            self.filters.pop(sender, None)
        if sender in self.sessions:
            self.sessions[sender] = dict(f)
            self.world.discovery_changed()

    @dbus.service.method(ADAPTER, sender_keyword="sender")
    def StartDiscovery(self, sender=None):
        self.world.check_fault(None, "start_discovery")
        if sender in self.sessions:
            raise dbus_error("org.bluez.Error.InProgress", "Operation already in progress")
        self._watch(sender)
        self.sessions[sender] = dict(self.filters.get(sender, {}))
        self.world.record("start_discovery", sender=str(sender), filter=self.sessions[sender])
        self.world.discovery_changed()

    @dbus.service.method(ADAPTER, sender_keyword="sender")
    def StopDiscovery(self, sender=None):
        if sender not in self.sessions:
            raise dbus_error("org.bluez.Error.Failed", "No discovery started")
        del self.sessions[sender]
        self.world.record("stop_discovery", sender=str(sender))
        self.world.discovery_changed()

    @dbus.service.method(ADAPTER, in_signature="o")
    def RemoveDevice(self, path):
        dev = self.world.objects.get(str(path))
        if not isinstance(dev, Device):
            raise dbus_error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        self.world.record("remove_device", address=dev.address)
        if dev.peripheral() is not None:
            dev.peripheral().paired = False  # the bond goes with the device
        dev.link_down("removed")
        self.world.remove_device(dev)

    @dbus.service.method(ADAPTER, out_signature="as")
    def GetDiscoveryFilters(self):
        return str_array(FILTER_KEYS)


def device_path(address):
    return "/org/bluez/hci0/dev_" + address.replace(":", "_")


class Device(PropObject):
    def __init__(self, world, peripheral):
        super().__init__(world, device_path(peripheral.address))
        self.address = peripheral.address
        self.props[DEVICE] = {
            "Address": dbus.String(peripheral.address),
            "AddressType": dbus.String(peripheral.address_type),
            "Name": dbus.String(peripheral.name) if peripheral.name is not None else None,
            "Alias": dbus.String(peripheral.name if peripheral.name is not None
                                 else peripheral.address.replace(":", "-")),
            "Paired": dbus.Boolean(peripheral.paired),
            "Bonded": dbus.Boolean(peripheral.paired),
            "Trusted": dbus.Boolean(False),
            "Blocked": dbus.Boolean(False),
            "LegacyPairing": dbus.Boolean(False),
            "RSSI": None,
            "Connected": dbus.Boolean(False),
            "UUIDs": str_array(peripheral.advertised),
            "Adapter": dbus.ObjectPath("/org/bluez/hci0"),
            "ServicesResolved": dbus.Boolean(False),
            # A Class of Device comes only from BR/EDR inquiry.
            "Class": dbus.UInt32(0x240404) if peripheral.transport in ("bredr", "dual") else None,
        }
        self.connecting = False
        self.removal = None      # GLib source id of the temporary-device time-out
        self.seen_in_session = False
        self.rssi_flip = False
        self.gatt = []           # GATT objects while connected
        self.generation = 0      # bumped at every link change, so late timers of an old link do nothing
        self.pairing = None      # the running Device1.Pair (pairing.py)

    @property
    def connected(self):
        return bool(self.props[DEVICE]["Connected"])

    @property
    def paired(self):
        return bool(self.props[DEVICE]["Paired"])

    def peripheral(self):
        return self.world.peripherals.get(self.address)

    # --- temporary device: vanishes a set time after it was last seen, while neither paired nor connected
    def restart_removal(self):
        self.cancel_removal()
        if self.paired or self.connected or self.connecting:
            return
        self.removal = GLib.timeout_add(self.world.settings["temporary_timeout_ms"], self._expire)

    def cancel_removal(self):
        if self.removal is not None:
            GLib.source_remove(self.removal)
            self.removal = None

    def _expire(self):
        self.removal = None
        if not self.connected and not self.connecting and not self.paired:
            self.world.remove_device(self)
        return False

    def sighting(self, peripheral, duplicate_data):
        if not self.seen_in_session:
            self.seen_in_session = True
            if peripheral.rssi is not None:
                self.set_prop(DEVICE, "RSSI", dbus.Int16(peripheral.rssi))
        elif duplicate_data and peripheral.rssi is not None:
            # Repeated advertisements reach clients as RSSI changes; alternate by 1 dBm so each one is a change.
            self.rssi_flip = not self.rssi_flip
            self.set_prop(DEVICE, "RSSI", dbus.Int16(peripheral.rssi - (1 if self.rssi_flip else 0)))
        if not self.connected:
            self.restart_removal()

    def discovery_ended(self):
        self.seen_in_session = False
        self.set_prop(DEVICE, "RSSI", None)
        self.restart_removal()

    # --- link
    @dbus.service.method(DEVICE, async_callbacks=("ok", "err"))
    def Connect(self, ok, err):
        p = self.peripheral()
        if self.connected:
            ok()
            return
        if self.connecting:
            err(dbus_error("org.bluez.Error.InProgress", "In Progress"))
            return
        self.connecting = True
        self.cancel_removal()
        gen = self.generation

        def fail(e):
            self.connecting = False
            self.restart_removal()
            err(e)

        def done():
            p2 = self.peripheral()
            if gen != self.generation or p2 is None or not p2.advertising:
                fail(dbus_error("org.bluez.Error.Failed", "le-connection-abort-by-local"))
                return
            self.connecting = False
            self.generation += 1
            self.set_prop(DEVICE, "Connected", dbus.Boolean(True))
            self.world.record("connect", address=self.address)
            p2.behaviour.link(p2, True)
            ok()
            GLib.timeout_add(self.world.settings["resolve_delay_ms"], self._resolve, self.generation)

        if p is None or not p.advertising:
            GLib.timeout_add(self.world.settings["connect_fail_ms"],
                             lambda: (fail(dbus_error("org.bluez.Error.Failed", "le-connection-abort-by-local")), False)[1])
            return
        self.world.run_with_faults(p, "connect", None, lambda: GLib.timeout_add(
            self.world.settings["connect_delay_ms"], lambda: (done(), False)[1]), fail)

    def _resolve(self, gen):
        p = self.peripheral()
        if gen != self.generation or not self.connected or p is None:
            return False
        handle = 0x0001
        for s in p.services:
            spath = f"{self.path}/service{handle:04x}"
            handle += 1
            svc = GattServiceObject(self.world, spath, self, s)
            self.gatt.append(svc)
            self.world.add_object(svc)
            for c in s.characteristics:
                cpath = f"{spath}/char{handle:04x}"
                handle += 2
                chrc = GattCharacteristicObject(self.world, cpath, self, svc, c)
                self.gatt.append(chrc)
                self.world.add_object(chrc)
                for d in c.descriptors:
                    dpath = f"{cpath}/desc{handle:04x}"
                    handle += 1
                    desc = GattDescriptorObject(self.world, dpath, self, chrc, d)
                    self.gatt.append(desc)
                    self.world.add_object(desc)
        uuids = list(p.advertised)
        for s in p.services:
            if s.uuid not in uuids:
                uuids.append(s.uuid)
        self.set_prop(DEVICE, "UUIDs", str_array(sorted(uuids)))
        self.set_prop(DEVICE, "ServicesResolved", dbus.Boolean(True))
        return False

    def link_down(self, reason):
        """Ends the link: the local Disconnect, a lost link or the peripheral going away."""
        self.connecting = False
        if not self.connected:
            return False
        self.generation += 1
        p = self.peripheral()
        self.set_prop(DEVICE, "ServicesResolved", dbus.Boolean(False))
        for obj in reversed(self.gatt):
            if isinstance(obj, GattCharacteristicObject):
                obj.release_notify(record=False)
            self.world.remove_object(obj)
        self.gatt = []
        self.set_prop(DEVICE, "Connected", dbus.Boolean(False))
        self.world.record("disconnect" if reason == "local" else "link_lost", address=self.address, reason=reason)
        if p is not None:
            for s in p.services:
                for c in s.characteristics:
                    c.notifying = False
            p.behaviour.link(p, False)
        self.restart_removal()
        return True

    @dbus.service.method(DEVICE, async_callbacks=("ok", "err"))
    def Disconnect(self, ok, err):
        p = self.peripheral()

        def work():
            self.link_down("local")
            ok()
        if p is None:
            work()
        else:
            self.world.run_with_faults(p, "disconnect", None, work, err)

    @dbus.service.method(DEVICE, sender_keyword="sender", async_callbacks=("ok", "err"))
    def Pair(self, sender, ok, err):
        import pairing
        pairing.pair(self.world, self, sender, ok, err)

    @dbus.service.method(DEVICE, in_signature="s", async_callbacks=("ok", "err"))
    def ConnectProfile(self, uuid, ok, err):
        import serial_port
        serial_port.connect_profile(self.world, self, uuid, ok, err)

    @dbus.service.method(DEVICE, in_signature="s")
    def DisconnectProfile(self, uuid):
        import serial_port
        serial_port.disconnect_profile(self.world, self, uuid)

    @dbus.service.method(DEVICE)
    def CancelPairing(self):
        import pairing
        pairing.cancel_pairing(self)


class GattObject(PropObject):
    def __init__(self, world, path, device):
        super().__init__(world, path)
        self.device = device

    def peripheral_or_fail(self):
        p = self.device.peripheral()
        if p is None or not self.device.connected:
            raise GattError("org.bluez.Error.Failed", "Not connected")
        return p

    def guarded(self, action, chrc_uuid, work, ok, err):
        """Runs work(reply, fail) with the peripheral's faults; a link lost meanwhile answers 'Not connected'."""
        gen = self.device.generation

        def wrap_err(e):
            if isinstance(e, GattError):
                e = dbus_error(e.name, e.message)
            err(e)

        def reply(*args):
            if gen != self.device.generation:
                wrap_err(GattError("org.bluez.Error.Failed", "Not connected"))
            else:
                ok(*args)
        try:
            p = self.peripheral_or_fail()
        except GattError as e:
            wrap_err(e)
            return
        self.world.run_with_faults(p, action, chrc_uuid, lambda: work(p, reply, wrap_err), wrap_err)


class GattServiceObject(GattObject):
    def __init__(self, world, path, device, service):
        super().__init__(world, path, device)
        self.service = service
        self.props[SERVICE] = {
            "UUID": dbus.String(service.uuid),
            "Primary": dbus.Boolean(service.primary),
            "Device": dbus.ObjectPath(device.path),
            "Includes": dbus.Array([], signature="o"),
        }


class GattCharacteristicObject(GattObject):
    def __init__(self, world, path, device, service_obj, chrc):
        super().__init__(world, path, device)
        self.chrc = chrc
        flags = chrc.flags
        has_notify = "notify" in flags or "indicate" in flags
        self.props[CHRC] = {
            "UUID": dbus.String(chrc.uuid),
            "Service": dbus.ObjectPath(service_obj.path),
            "Value": byte_array(b""),
            "Flags": str_array(flags),
            "MTU": dbus.UInt16(world.settings["mtu"]),
            "Notifying": dbus.Boolean(False) if has_notify else None,
            "NotifyAcquired": dbus.Boolean(False) if "notify" in flags else None,
            "WriteAcquired": dbus.Boolean(False) if "write-without-response" in flags else None,
        }
        self.notify_sock = None   # our end of the AcquireNotify socket
        self.notify_watch = None
        # Notifications the socket had no room for yet, sent in order as it drains: the link layer retransmits
        # until the central has them, so a notification is never lost while the link holds.
        self.notify_backlog = collections.deque()
        self.notify_out = None
        self.start_clients = set()

    def where(self):
        return dict(address=self.device.address, service=self.chrc.service_uuid, char=self.chrc.uuid)

    @dbus.service.method(CHRC, in_signature="a{sv}", out_signature="ay", async_callbacks=("ok", "err"))
    def ReadValue(self, options, ok, err):
        def work(p, reply, fail):
            self.world.record("read", **self.where())
            if "read" not in self.chrc.flags:
                fail(GattError("org.bluez.Error.NotPermitted", "Read not permitted"))
                return

            def got(value):
                value = bytes(value)
                if self.device.connected:
                    # BlueZ keeps the last read in Value and announces it like a notification would.
                    self.set_prop(CHRC, "Value", byte_array(value), force=True)
                reply(byte_array(value))
            p.behaviour.read(p, self.chrc, got, lambda n, m: fail(GattError(n, m)))
        self.guarded("read", self.chrc.uuid, work, ok, err)

    @dbus.service.method(CHRC, in_signature="aya{sv}", async_callbacks=("ok", "err"))
    def WriteValue(self, value, options, ok, err):
        given = options.get("type")
        given = str(given) if given is not None else None
        flags = self.chrc.flags
        if given is not None and given not in ("command", "request", "reliable"):
            err(dbus_error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call"))
            return
        procedure = given or ("request" if "write" in flags else "command")
        allowed = {"request": "write", "reliable": "reliable-write", "command": "write-without-response"}[procedure]
        data = bytes(value)

        def work(p, reply, fail):
            self.world.record("write", **self.where(), value=data.hex(), type=given, procedure=procedure)
            if allowed not in flags:
                fail(GattError("org.bluez.Error.NotSupported", "Operation is not supported"))
                return
            p.behaviour.write(p, self.chrc, data, procedure, reply, lambda n, m: fail(GattError(n, m)))
        self.guarded("write", self.chrc.uuid, work, ok, err)

    @dbus.service.method(CHRC, in_signature="a{sv}", out_signature="hq", async_callbacks=("ok", "err"))
    def AcquireNotify(self, options, ok, err):
        def work(p, reply, fail):
            if "notify" not in self.chrc.flags:
                fail(GattError("org.bluez.Error.NotSupported", "Operation is not supported"))
                return
            if self.notify_sock is not None:
                fail(GattError("org.bluez.Error.NotPermitted", "Notify acquired"))
                return
            if self.start_clients:
                fail(GattError("org.bluez.Error.InProgress", "In Progress"))
                return
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            ours.setblocking(False)
            self.notify_sock = ours
            self.notify_watch = GLib.io_add_watch(ours.fileno(), GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN,
                                                  self._notify_sock_event)
            self.switch(p, True, "acquire")
            self.set_prop(CHRC, "NotifyAcquired", dbus.Boolean(True))
            fd = dbus.types.UnixFd(theirs.fileno())  # duplicates the descriptor
            theirs.close()
            reply(fd, dbus.UInt16(self.world.settings["mtu"]))
        self.guarded("acquire_notify", self.chrc.uuid, work, ok, err)

    def _notify_sock_event(self, fd, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            self.notify_watch = None
            self.release_notify(record=True)
            return False
        try:
            self.notify_sock.recv(4096)  # the client has nothing to say on this socket; drain it
        except OSError:
            pass
        return True

    def release_notify(self, record):
        self.notify_backlog.clear()
        if self.notify_out is not None:
            GLib.source_remove(self.notify_out)
            self.notify_out = None
        if self.notify_sock is not None:
            if self.notify_watch is not None:
                GLib.source_remove(self.notify_watch)
                self.notify_watch = None
            self.notify_sock.close()
            self.notify_sock = None
            if self.device.connected:
                self.set_prop(CHRC, "NotifyAcquired", dbus.Boolean(False))
            p = self.device.peripheral()
            if record and p is not None:
                self.switch(p, False, "acquire")
        self.start_clients.clear()

    def switch(self, p, on, via):
        self.chrc.notifying = on
        if self.device.connected:
            self.set_prop(CHRC, "Notifying", dbus.Boolean(on))
        self.world.record("notify_switch", **self.where(), on=on, via=via)
        p.behaviour.notify_switch(p, self.chrc, on)

    @dbus.service.method(CHRC, sender_keyword="sender", async_callbacks=("ok", "err"))
    def StartNotify(self, sender, ok, err):
        def work(p, reply, fail):
            if "notify" not in self.chrc.flags and "indicate" not in self.chrc.flags:
                fail(GattError("org.bluez.Error.NotSupported", "Operation is not supported"))
                return
            if self.notify_sock is not None:
                fail(GattError("org.bluez.Error.NotPermitted", "Notify acquired"))
                return
            if sender in self.start_clients:
                fail(GattError("org.bluez.Error.InProgress", "In Progress"))
                return
            first = not self.start_clients
            self.start_clients.add(sender)
            if first:
                self.switch(p, True, "start")
            reply()
        self.guarded("start_notify", self.chrc.uuid, work, ok, err)

    @dbus.service.method(CHRC, sender_keyword="sender", async_callbacks=("ok", "err"))
    def StopNotify(self, sender, ok, err):
        def work(p, reply, fail):
            if sender not in self.start_clients:
                fail(GattError("org.bluez.Error.Failed", "No notify session started"))
                return
            self.start_clients.discard(sender)
            if not self.start_clients:
                self.switch(p, False, "start")
            reply()
        self.guarded("stop_notify", self.chrc.uuid, work, ok, err)

    def _send_backlog(self):
        """Sends what waits until the socket is full or nothing is left: answers "full", "empty" or "failed"."""
        while self.notify_backlog:
            try:
                self.notify_sock.send(self.notify_backlog[0])
            except BlockingIOError:
                return "full"
            except OSError:
                self.notify_backlog.clear()
                return "failed"
            self.notify_backlog.popleft()
        return "empty"

    def _on_writable(self, fd, condition):
        if self._send_backlog() == "full":
            return True
        self.notify_out = None
        return False

    def deliver(self, value):
        """A notification from the peripheral; answers how it reached the client, or None when switched off."""
        if self.notify_sock is not None:
            if len(self.notify_backlog) >= NOTIFY_BACKLOG:
                return None
            self.notify_backlog.append(bytes(value))
            if self.notify_out is not None:
                return "acquire"  # it waits its turn behind the others
            state = self._send_backlog()
            if state == "failed":
                return None
            if state == "full":
                self.notify_out = GLib.io_add_watch(self.notify_sock.fileno(), GLib.IO_OUT, self._on_writable)
            return "acquire"

        if self.start_clients:
            self.set_prop(CHRC, "Value", byte_array(value), force=True)
            return "start"
        return None


# Notifications a characteristic keeps while its AcquireNotify socket is full; beyond this many they are dropped.
NOTIFY_BACKLOG = 100_000


class GattDescriptorObject(GattObject):
    def __init__(self, world, path, device, chrc_obj, desc):
        super().__init__(world, path, device)
        self.desc = desc
        self.chrc_obj = chrc_obj
        self.props[DESC] = {
            "UUID": dbus.String(desc.uuid),
            "Characteristic": dbus.ObjectPath(chrc_obj.path),
            "Value": byte_array(b""),
            "Flags": str_array(desc.flags),
        }

    def where(self):
        return dict(self.chrc_obj.where(), descriptor=self.desc.uuid)

    @dbus.service.method(DESC, in_signature="a{sv}", out_signature="ay", async_callbacks=("ok", "err"))
    def ReadValue(self, options, ok, err):
        def work(p, reply, fail):
            self.world.record("read_descriptor", **self.where())

            def got(value):
                self.set_prop(DESC, "Value", byte_array(bytes(value)), force=True)
                reply(byte_array(bytes(value)))
            p.behaviour.read_descriptor(p, self.chrc_obj.chrc, self.desc, got, lambda n, m: fail(GattError(n, m)))
        self.guarded("read_descriptor", self.chrc_obj.chrc.uuid, work, ok, err)

    @dbus.service.method(DESC, in_signature="aya{sv}", async_callbacks=("ok", "err"))
    def WriteValue(self, value, options, ok, err):
        data = bytes(value)

        def work(p, reply, fail):
            self.world.record("write_descriptor", **self.where(), value=data.hex())
            p.behaviour.write_descriptor(p, self.chrc_obj.chrc, self.desc, data, reply,
                                         lambda n, m: fail(GattError(n, m)))
        self.guarded("write_descriptor", self.chrc_obj.chrc.uuid, work, ok, err)


def now_ms():
    """The monotonic clock in ms, to the microsecond: the record's stamps are compared with other processes' at
    well under a millisecond apart."""
    return round(time.monotonic() * 1000, 3)

