"""The simulated radio world: the peripherals on the air, the adapter's objects on the bus, the discovery loop,
fault knobs and the record of everything the service received."""

import dbus
from gi.repository import GLib

from bluez_objects import (Adapter, Device, GattCharacteristicObject, GattDescriptorObject, Root, dbus_error,
                           device_path, now_ms)
from peripheral import Peripheral, ProfileError

DEFAULT_SETTINGS = {
    "temporary_timeout_ms": 30000,   # BlueZ's TemporaryTimeout
    "advertising_interval_ms": 100,  # how often each advertising peripheral is heard while discovering
    "connect_delay_ms": 20,
    "connect_fail_ms": 500,          # how long a connection to an absent peripheral takes to fail
    "resolve_delay_ms": 50,          # from Connected to ServicesResolved
    "mtu": 247,
    "pairing_timeout_ms": 30000,     # an agent request not answered by then ends with Agent1.Cancel
    "serial_from_stranger": False,   # the serial socket is handed over from another bus client than org.bluez
}


class World:
    def __init__(self, bus, profile):
        self.bus = bus
        unknown = set(profile.get("settings", {})) - set(DEFAULT_SETTINGS)
        if unknown:
            raise ProfileError(f"unknown settings {sorted(unknown)}")
        self.settings = dict(DEFAULT_SETTINGS, **profile.get("settings", {}))
        self.objects = {}
        self.records = []
        self.seq = 0
        self.faults = {}          # adapter-level faults ("start_discovery")
        self.peripherals = {}
        self.root = Root(self)
        self.discovery_source = None
        conf = profile.get("adapter", {})
        self.adapter = None
        if conf is not None:
            self.adapter = Adapter(self, conf)
            self.add_object(self.adapter)
            from serial_port import Manager  # AgentManager1 and ProfileManager1 on /org/bluez
            self.agents = Manager(self)
        for d in profile.get("devices", []):
            self.add_peripheral(d)

    # --- bookkeeping
    def record(self, op, **fields):
        self.seq += 1
        self.records.append(dict(seq=self.seq, t_ms=now_ms(), op=op, **fields))

    def add_object(self, obj):
        self.objects[obj.path] = obj
        self.root.InterfacesAdded(obj.path, obj.managed())

    def remove_object(self, obj):
        if self.objects.pop(obj.path, None) is None:
            return
        self.root.InterfacesRemoved(obj.path, dbus.Array(list(obj.managed().keys()), signature="s"))
        obj.remove_from_connection()

    def device(self, address):
        obj = self.objects.get(device_path(address))
        return obj if isinstance(obj, Device) else None

    def remove_device(self, dev):
        dev.cancel_removal()
        self.record("device_removed", address=dev.address)
        self.remove_object(dev)

    # --- peripherals on the air
    def add_peripheral(self, conf):
        if self.adapter is None:
            raise ProfileError("there is no adapter")
        p = Peripheral(conf)
        if p.address in self.peripherals:
            raise ProfileError(f"device {p.address} already present")
        self.peripherals[p.address] = p
        if p.paired and self.device(p.address) is None:
            self.add_object(Device(self, p))  # BlueZ keeps paired devices from its storage
        return p

    def remove_peripheral(self, address):
        p = self.peripheral(address)
        dev = self.device(address)
        if dev is not None:
            dev.link_down("peripheral gone")
        del self.peripherals[p.address]

    def peripheral(self, address):
        p = self.peripherals.get(address)
        if p is None:
            raise ProfileError(f"no device {address}")
        return p

    def drop_link(self, address):
        self.peripheral(address)
        dev = self.device(address)
        if dev is None or not dev.link_down("link lost"):
            raise ProfileError(f"device {address} is not connected")

    def gatt_object(self, address, char, service=None, descriptor=None):
        p = self.peripheral(address)
        chrc = p.characteristic(char, service)
        dev = self.device(address)
        for obj in (dev.gatt if dev else []):
            if isinstance(obj, GattCharacteristicObject) and obj.chrc is chrc and descriptor is None:
                return p, chrc, obj
            if isinstance(obj, GattDescriptorObject) and obj.chrc_obj.chrc is chrc and descriptor is not None \
                    and obj.desc is p.descriptor(chrc, descriptor):
                return p, chrc, obj
        return p, chrc, None

    def notify(self, address, char, value, service=None):
        """The peripheral notifies: delivered only while switched on and connected. Answers the route taken."""
        p, chrc, obj = self.gatt_object(address, char, service)
        chrc.value = bytes(value)
        via = obj.deliver(bytes(value)) if obj is not None and chrc.notifying else None
        self.record("notification", address=address, service=chrc.service_uuid, char=chrc.uuid,
                    value=bytes(value).hex(), delivered=via)
        return via

    # --- faults
    def set_fault(self, address, action, fault):
        table = self.faults if address is None else self.peripheral(address).faults
        if fault is None:
            table.pop(action, None)
        else:
            table[action] = dict(fault)

    def _take_fault(self, table, action, chrc_uuid):
        f = table.get(action)
        if f is None or (f.get("char") and chrc_uuid and f["char"] != chrc_uuid):
            return None
        if "count" in f:
            f["count"] -= 1
            if f["count"] <= 0:
                del table[action]
        return f

    def check_fault(self, peripheral, action):
        f = self._take_fault(self.faults if peripheral is None else peripheral.faults, action, None)
        if f and f.get("error"):
            raise dbus_error(f["error"], f.get("message", "Failed"))

    def run_with_faults(self, peripheral, action, chrc_uuid, work, err):
        f = self._take_fault(peripheral.faults, action, chrc_uuid)
        if f is None:
            work()
            return
        if f.get("hang"):
            return  # never answers: the caller's own time-out must end the call

        def go():
            if f.get("error"):
                err(dbus_error(f["error"], f.get("message", "Failed")))
            else:
                work()
            return False
        GLib.timeout_add(int(f.get("delay_ms", 0)), go)

    # --- discovery
    def discovery_changed(self):
        filt = self.adapter.merged_filter()
        was = bool(self.adapter.props["org.bluez.Adapter1"]["Discovering"])
        self.adapter.set_prop("org.bluez.Adapter1", "Discovering", dbus.Boolean(filt is not None))
        if filt is not None and self.discovery_source is None:
            GLib.idle_add(lambda: self._tick() and False)
            self.discovery_source = GLib.timeout_add(self.settings["advertising_interval_ms"], self._tick)
        if filt is None and self.discovery_source is not None:
            GLib.source_remove(self.discovery_source)
            self.discovery_source = None
        if was and filt is None:
            for obj in list(self.objects.values()):
                if isinstance(obj, Device):
                    obj.discovery_ended()

    def _passes(self, p, filt):
        if filt["Transport"] == "le" and p.transport == "bredr":
            return False
        if filt["Transport"] == "bredr" and p.transport == "le":
            return False
        if filt["UUIDs"] and not set(filt["UUIDs"]) & set(p.advertised):
            return False
        if filt["RSSI"] is not None and (p.rssi is None or p.rssi < filt["RSSI"]):
            return False
        return True

    def _tick(self):
        filt = self.adapter.merged_filter()
        if filt is None:
            return False
        for p in list(self.peripherals.values()):
            if not p.advertising or not self._passes(p, filt):
                continue
            dev = self.device(p.address)
            if dev is None:
                dev = Device(self, p)
                if p.rssi is not None:
                    dev.props["org.bluez.Device1"]["RSSI"] = dbus.Int16(p.rssi)
                dev.seen_in_session = True
                self.add_object(dev)
                dev.restart_removal()
            else:
                dev.sighting(p, filt["DuplicateData"])
        return True

    def state(self):
        out = {"discovering": self.adapter is not None and self.adapter.merged_filter() is not None,
               "filter": self.adapter.merged_filter() if self.adapter else None,
               "sessions": {str(k): v for k, v in self.adapter.sessions.items()} if self.adapter else {},
               "devices": {}}
        for address, p in self.peripherals.items():
            dev = self.device(address)
            out["devices"][address] = {
                "present": True, "object": dev is not None, "connected": bool(dev and dev.connected),
                "notifying": sorted({c.uuid for s in p.services for c in s.characteristics if c.notifying}),
            }
        for obj in self.objects.values():
            if isinstance(obj, Device) and obj.address not in out["devices"]:
                out["devices"][obj.address] = {"present": False, "object": True, "connected": obj.connected,
                                               "notifying": []}
        return out
