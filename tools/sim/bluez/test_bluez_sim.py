"""The BlueZ-compatible service seen from a D-Bus client, on a private bus of its own."""

import json
import os
import select
import socket
import shutil
import tempfile
import time
import unittest

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from client import Control, ControlError
from launch import SimBus

INSTR = "C4:5B:BE:12:03:7F"
NAMELESS = "11:22:33:44:55:66"
CLASSIC = "AA:BB:CC:00:00:01"
SVC = "00005300-0000-1000-8000-00805f9b34fb"
STREAM = "00005310-0000-1000-8000-00805f9b34fb"
CMD = "00005311-0000-1000-8000-00805f9b34fb"
IND = "00005312-0000-1000-8000-00805f9b34fb"
CCCD = "00002902-0000-1000-8000-00805f9b34fb"

PROFILE = {
    "settings": {"temporary_timeout_ms": 400, "advertising_interval_ms": 50, "connect_fail_ms": 100},
    "devices": [
        {"address": INSTR, "name": "TARN-0042", "rssi": -60, "uuids": ["5300"], "services": [
            {"uuid": "5300", "characteristics": [
                {"uuid": STREAM, "flags": ["read", "notify"], "value": "0a0b",
                 "descriptors": [{"uuid": "2902", "value": "0000"}, {"uuid": "2901", "value": "41"}]},
                {"uuid": CMD, "flags": ["write", "write-without-response"]},
                {"uuid": IND, "flags": ["indicate"]},
            ]}]},
        {"address": NAMELESS, "rssi": -70},
        {"address": CLASSIC, "name": "Headset", "rssi": -50, "transport": "bredr"},
    ],
}

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)


def run_until(cond, timeout_s=3.0):
    """Turns the main loop (so signals arrive) until cond() holds; answers cond()'s last value."""
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + timeout_s
    while True:
        while ctx.pending() and time.monotonic() < deadline:
            ctx.iteration(False)
        if cond() or time.monotonic() > deadline:
            return cond()
        time.sleep(0.005)


class SimCase(unittest.TestCase):
    profile = PROFILE

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="bluez-sim-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        path = os.path.join(self.tmp, "profile.json")
        with open(path, "w") as f:
            json.dump(self.profile, f)
        self.sim = SimBus(path).start()
        self.addCleanup(self.sim.stop)
        self.ctl = Control(self.sim.control)
        self.addCleanup(self.ctl.close)
        self.bus = self.connect_bus()
        self.changes = []
        self.added = []
        self.removed = []
        self.bus.add_signal_receiver(lambda i, ch, inv, path=None: self.changes.append((path, str(i), dict(ch),
                                                                                     list(inv))),
                                     "PropertiesChanged", "org.freedesktop.DBus.Properties", "org.bluez",
                                     path_keyword="path")
        self.bus.add_signal_receiver(lambda p, ifs: self.added.append(str(p)), "InterfacesAdded",
                                     "org.freedesktop.DBus.ObjectManager", "org.bluez")
        self.bus.add_signal_receiver(lambda p, ifs: self.removed.append(str(p)), "InterfacesRemoved",
                                     "org.freedesktop.DBus.ObjectManager", "org.bluez")

    def connect_bus(self):
        bus = dbus.bus.BusConnection(self.sim.address)
        self.addCleanup(bus.close)
        return bus

    def iface(self, path, name, bus=None):
        return dbus.Interface((bus or self.bus).get_object("org.bluez", path), name)

    def objects(self):
        return self.iface("/", "org.freedesktop.DBus.ObjectManager").GetManagedObjects()

    def adapter(self, bus=None):
        return self.iface("/org/bluez/hci0", "org.bluez.Adapter1", bus)

    def dev_path(self, address):
        return "/org/bluez/hci0/dev_" + address.replace(":", "_")

    def dev_props(self, address):
        return self.objects()[self.dev_path(address)]["org.bluez.Device1"]

    def discover(self, address, flt=None):
        a = self.adapter()
        a.SetDiscoveryFilter(flt if flt is not None else {"Transport": "le", "DuplicateData": True})
        a.StartDiscovery()
        self.assertTrue(run_until(lambda: self.dev_path(address) in self.objects()))

    def connect(self, address=INSTR):
        self.discover(address)
        dev = self.iface(self.dev_path(address), "org.bluez.Device1")
        dev.Connect(timeout=5)
        self.assertTrue(run_until(lambda: bool(self.dev_props(address).get("ServicesResolved"))))
        return dev

    def gatt(self, iface_name, uuid):
        for path, ifs in self.objects().items():
            if iface_name in ifs and str(ifs[iface_name]["UUID"]) == uuid:
                return path, ifs[iface_name]
        self.fail(f"no {iface_name} {uuid}")

    def chrc(self, uuid):
        path, _ = self.gatt("org.bluez.GattCharacteristic1", uuid)
        return path, self.iface(path, "org.bluez.GattCharacteristic1")

    def assert_dbus_error(self, name, call, *args, **kw):
        with self.assertRaises(dbus.DBusException) as ctx:
            call(*args, **kw)
        self.assertEqual(ctx.exception.get_dbus_name(), name)
        return ctx.exception


class Discovery(SimCase):
    def test_devices_appear_with_their_properties_and_a_nameless_one_has_no_name(self):
        self.discover(INSTR)
        run_until(lambda: self.dev_path(NAMELESS) in self.objects())
        props = self.dev_props(INSTR)
        self.assertEqual(str(props["Name"]), "TARN-0042")
        self.assertEqual(int(props["RSSI"]), -60)
        self.assertIn(SVC, [str(u) for u in props["UUIDs"]])
        self.assertFalse(bool(props["Connected"]))
        nameless = self.dev_props(NAMELESS)
        self.assertNotIn("Name", nameless)
        self.assertEqual(str(nameless["Alias"]), "11-22-33-44-55-66")
        dev = self.iface(self.dev_path(NAMELESS), "org.freedesktop.DBus.Properties")
        self.assert_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", dev.Get, "org.bluez.Device1", "Name")

    def test_le_filter_hides_classic_devices_and_auto_shows_them(self):
        self.discover(INSTR)
        time.sleep(0.2)
        self.assertNotIn(self.dev_path(CLASSIC), self.objects())
        self.adapter().SetDiscoveryFilter({"Transport": "auto"})
        self.assertTrue(run_until(lambda: self.dev_path(CLASSIC) in self.objects()))

    def test_duplicate_data_repeats_rssi_changes_and_without_it_there_are_none(self):
        for dup, expect_repeats in ((True, True), (False, False)):
            with self.subTest(duplicate_data=dup):
                run_until(lambda: False, 0.3)  # signals of the previous round still on their way
                self.changes.clear()
                a = self.adapter()
                a.SetDiscoveryFilter({"Transport": "le", "DuplicateData": dup})
                a.StartDiscovery()
                path = self.dev_path(INSTR)
                run_until(lambda: False, 0.4)
                rssi_changes = [c for c in self.changes if c[0] == path and "RSSI" in c[2]]
                if expect_repeats:
                    self.assertGreater(len(rssi_changes), 3)
                else:
                    self.assertLessEqual(len(rssi_changes), 1)
                a.StopDiscovery()

    def test_sessions_are_per_client_and_the_filter_is_merged(self):
        other = self.connect_bus()
        mine, theirs = self.adapter(), self.adapter(other)
        mine.SetDiscoveryFilter({"Transport": "le"})
        mine.StartDiscovery()
        theirs.SetDiscoveryFilter({"Transport": "auto"})
        theirs.StartDiscovery()
        self.assertEqual(self.ctl.call("state")["filter"]["Transport"], "auto")
        self.assert_dbus_error("org.bluez.Error.InProgress", mine.StartDiscovery)
        mine.StopDiscovery()
        props = self.objects()["/org/bluez/hci0"]["org.bluez.Adapter1"]
        self.assertTrue(bool(props["Discovering"]))  # the other client's discovery goes on
        self.assert_dbus_error("org.bluez.Error.Failed", mine.StopDiscovery)
        other.close()  # a client that leaves the bus ends its discovery
        self.assertTrue(run_until(lambda: not self.ctl.call("state")["discovering"]))

    def test_bad_filters_are_refused(self):
        for flt in ({"Transport": "usb"}, {"Colour": "red"}):
            with self.subTest(flt=flt):
                self.assert_dbus_error("org.bluez.Error.InvalidArguments", self.adapter().SetDiscoveryFilter, flt)

    def test_a_temporary_device_vanishes_after_discovery_stops_and_comes_back(self):
        self.discover(INSTR)
        self.adapter().StopDiscovery()
        self.assertNotIn("RSSI", self.dev_props(INSTR))
        self.assertTrue(run_until(lambda: self.dev_path(INSTR) in self.removed, 2))
        self.assertNotIn(self.dev_path(INSTR), self.objects())
        self.adapter().StartDiscovery()
        self.assertTrue(run_until(lambda: self.dev_path(INSTR) in self.objects()))

    def test_remove_device(self):
        self.discover(INSTR)
        self.adapter().StopDiscovery()  # otherwise the next advertisement brings it back
        self.adapter().RemoveDevice(self.dev_path(INSTR))
        self.assertNotIn(self.dev_path(INSTR), self.objects())
        self.assert_dbus_error("org.bluez.Error.DoesNotExist", self.adapter().RemoveDevice, self.dev_path(INSTR))

    def test_start_discovery_fault(self):
        self.ctl.call("set_fault", action="start_discovery", fault={"error": "org.bluez.Error.NotReady",
                                                                   "message": "Resource Not Ready", "count": 1})
        self.assert_dbus_error("org.bluez.Error.NotReady", self.adapter().StartDiscovery)
        self.adapter().StartDiscovery()


class Link(SimCase):
    def test_connect_resolves_services_with_flags_and_descriptors(self):
        dev = self.connect()
        self.ctl.wait_record(op="connect", address=INSTR)
        spath, sprops = self.gatt("org.bluez.GattService1", SVC)
        self.assertEqual(str(sprops["Device"]), self.dev_path(INSTR))
        cpath, cprops = self.gatt("org.bluez.GattCharacteristic1", STREAM)
        self.assertEqual(str(cprops["Service"]), spath)
        self.assertEqual([str(f) for f in cprops["Flags"]], ["read", "notify"])
        descs = sorted(str(i["org.bluez.GattDescriptor1"]["UUID"]) for p, i in self.objects().items()
                       if "org.bluez.GattDescriptor1" in i and str(i["org.bluez.GattDescriptor1"]["Characteristic"])
                       == cpath)
        self.assertEqual(descs, ["00002901-0000-1000-8000-00805f9b34fb", CCCD])
        self.assertIn(SVC, [str(u) for u in self.dev_props(INSTR)["UUIDs"]])
        dev.Disconnect()
        props = self.dev_props(INSTR)
        self.assertFalse(bool(props["Connected"]))
        self.assertFalse(bool(props["ServicesResolved"]))
        self.assertFalse(any("GattService1" in str(i) for i in self.objects().values()))

    def test_connecting_to_an_absent_device_fails(self):
        self.discover(INSTR)
        self.ctl.call("remove_device", address=INSTR)
        dev = self.iface(self.dev_path(INSTR), "org.bluez.Device1")
        e = self.assert_dbus_error("org.bluez.Error.Failed", dev.Connect)
        self.assertEqual(e.get_dbus_message(), "le-connection-abort-by-local")

    def test_a_hanging_connect_is_ended_by_the_callers_time_out(self):
        self.discover(INSTR)
        self.ctl.call("set_fault", address=INSTR, action="connect", fault={"hang": True})
        dev = self.iface(self.dev_path(INSTR), "org.bluez.Device1")
        self.assert_dbus_error("org.freedesktop.DBus.Error.NoReply", dev.Connect, timeout=0.3)

    def test_link_loss_and_device_away_then_back(self):
        self.connect()
        self.ctl.call("drop_link", address=INSTR)
        self.assertFalse(bool(self.dev_props(INSTR)["Connected"]))
        self.ctl.wait_record(op="link_lost", address=INSTR)
        # Discovery still runs and the device advertises: it stays.
        run_until(lambda: False, 0.6)
        self.assertIn(self.dev_path(INSTR), self.objects())
        self.ctl.call("remove_device", address=INSTR)
        self.assertTrue(run_until(lambda: self.dev_path(INSTR) not in self.objects(), 2))
        self.ctl.call("add_device", device=PROFILE["devices"][0])
        self.assertTrue(run_until(lambda: self.dev_path(INSTR) in self.objects()))


class Gatt(SimCase):
    def setUp(self):
        super().setUp()
        self.connect()

    def test_read_gives_the_value_and_also_changes_value(self):
        path, chrc = self.chrc(STREAM)
        self.changes.clear()
        self.assertEqual(bytes(chrc.ReadValue({})), b"\x0a\x0b")
        self.assertTrue(run_until(lambda: any(c[0] == path and "Value" in c[2] for c in self.changes)))
        self.ctl.wait_record(op="read", char=STREAM)

    def test_writes_record_their_type(self):
        _, chrc = self.chrc(CMD)
        for options, given, procedure in (({"type": "request"}, "request", "request"),
                                          ({"type": "command"}, "command", "command"),
                                          ({}, None, "request")):
            with self.subTest(options=options):
                self.ctl.call("clear_records")
                chrc.WriteValue(dbus.ByteArray(b"\x01\x02"), options)
                r = self.ctl.wait_record(op="write", char=CMD)
                self.assertEqual((r["value"], r["type"], r["procedure"]), ("0102", given, procedure))
        self.assertEqual(self.ctl.call("get_value", address=INSTR, char=CMD), "0102")

    def test_operations_the_flags_do_not_allow(self):
        _, stream = self.chrc(STREAM)
        _, ind = self.chrc(IND)
        self.assert_dbus_error("org.bluez.Error.NotSupported", stream.WriteValue, dbus.ByteArray(b"\x01"),
                               {"type": "command"})
        self.assert_dbus_error("org.bluez.Error.NotPermitted", ind.ReadValue, {})
        self.assert_dbus_error("org.bluez.Error.NotSupported", ind.AcquireNotify, {})

    def test_acquire_notify_carries_notifications_only(self):
        path, chrc = self.chrc(STREAM)
        fd, mtu = chrc.AcquireNotify({})
        sock = socket.socket(fileno=fd.take())
        sock.settimeout(2)
        self.assertEqual(int(mtu), 247)
        self.ctl.wait_record(op="notify_switch", char=STREAM, on=True, via="acquire")
        self.assertTrue(bool(self.objects()[path]["org.bluez.GattCharacteristic1"]["NotifyAcquired"]))
        self.assert_dbus_error("org.bluez.Error.NotPermitted", chrc.AcquireNotify, {})
        self.assertEqual(self.ctl.call("notify", address=INSTR, char=STREAM, value="cafe"), "acquire")
        self.assertEqual(sock.recv(512), b"\xca\xfe")
        self.assertEqual(self.ctl.call("notify", address=INSTR, char=STREAM, value=""), "acquire")
        self.assertEqual(sock.recv(512), b"")  # an empty notification is an empty packet
        chrc.ReadValue({})  # a read is no notification on the socket
        self.ctl.call("notify", address=INSTR, char=STREAM, value="01")
        self.assertEqual(sock.recv(512), b"\x01")
        sock.close()
        self.ctl.wait_record(op="notify_switch", char=STREAM, on=False, via="acquire")
        self.assertIsNone(self.ctl.call("notify", address=INSTR, char=STREAM, value="02"))

    def test_acquire_notify_keeps_notifications_the_socket_has_no_room_for(self):
        _, chrc = self.chrc(STREAM)
        fd, _ = chrc.AcquireNotify({})
        sock = socket.socket(fileno=fd.take())
        sock.settimeout(2)
        sent = [i.to_bytes(2, "little") * 10 for i in range(3000)]  # far more packets than the socket holds
        for v in sent:
            self.assertEqual(self.ctl.call("notify", address=INSTR, char=STREAM, value=v.hex()), "acquire")
        got = [sock.recv(512) for _ in sent]
        self.assertEqual(got, sent)
        sock.close()

    def test_link_loss_closes_the_notify_socket(self):
        _, chrc = self.chrc(STREAM)
        fd, _ = chrc.AcquireNotify({})
        sock = socket.socket(fileno=fd.take())
        sock.settimeout(2)
        self.ctl.call("drop_link", address=INSTR)
        self.assertEqual(sock.recv(512), b"")
        self.assertEqual(self.ctl.call("state")["devices"][INSTR]["notifying"], [])
        sock.close()

    def test_indications_through_start_notify_change_value(self):
        path, ind = self.chrc(IND)
        ind.StartNotify()
        self.ctl.wait_record(op="notify_switch", char=IND, on=True, via="start")
        self.changes.clear()
        self.assertEqual(self.ctl.call("notify", address=INSTR, char=IND, value="99"), "start")
        self.assertTrue(run_until(lambda: any(c[0] == path and bytes(c[2].get("Value", b"")) == b"\x99"
                                              for c in self.changes)))
        ind.StopNotify()
        self.ctl.wait_record(op="notify_switch", char=IND, on=False, via="start")
        self.assert_dbus_error("org.bluez.Error.Failed", ind.StopNotify)

    def test_descriptors_read_and_write(self):
        path, _ = self.gatt("org.bluez.GattDescriptor1", "00002901-0000-1000-8000-00805f9b34fb")
        desc = self.iface(path, "org.bluez.GattDescriptor1")
        self.assertEqual(bytes(desc.ReadValue({})), b"A")
        desc.WriteValue(dbus.ByteArray(b"BC"), {})
        self.assertEqual(bytes(desc.ReadValue({})), b"BC")
        self.ctl.wait_record(op="write_descriptor", descriptor="00002901-0000-1000-8000-00805f9b34fb", value="4243")

    def test_a_failing_read_answers_the_error(self):
        self.ctl.call("set_fault", address=INSTR, action="read",
                      fault={"error": "org.bluez.Error.Failed", "message": "Operation failed with ATT error: 0x0e"})
        _, chrc = self.chrc(STREAM)
        e = self.assert_dbus_error("org.bluez.Error.Failed", chrc.ReadValue, {})
        self.assertIn("0x0e", e.get_dbus_message())


class ControlSocket(SimCase):
    def test_answers_wait_for_a_peer_that_reads_late(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.sim.control)
        self.addCleanup(sock.close)
        n = 3000  # answers of far more bytes than the socket holds
        sock.sendall("".join(json.dumps({"id": i, "op": "records"}) + "\n" for i in range(1, n + 1)).encode())
        time.sleep(0.5)  # lets the service fill the socket before anyone reads (it passes without; this makes the fault show)
        sock.settimeout(10)
        buf, ids = b"", []
        while len(ids) < n:
            chunk = sock.recv(1 << 20)
            self.assertTrue(chunk, f"connection closed after {len(ids)} answers")
            buf += chunk
            *lines, buf = buf.split(b"\n")
            ids += [json.loads(line)["id"] for line in lines if line]
        self.assertEqual(ids, list(range(1, n + 1)))


class RemoteModel(SimCase):
    def model_event(self, model):
        """The model's next request, turning the main loop meanwhile so our own calls go out."""
        self.assertTrue(run_until(lambda: model.events or select.select([model.sock], [], [], 0)[0]))
        return model.next_event()

    def test_an_attached_model_answers_reads_and_sees_writes_and_switches(self):
        model = Control(self.sim.control)
        self.addCleanup(model.close)
        model.call("attach", address=INSTR, chars=[STREAM, CMD], timeout_ms=2000)
        self.connect()
        self.assertEqual(model.next_event(), {"event": "link", "address": INSTR, "connected": True})
        _, stream = self.chrc(STREAM)
        result = []
        stream.ReadValue({}, reply_handler=lambda v: result.append(bytes(v)),
                         error_handler=lambda e: result.append(e))
        ev = self.model_event(model)
        self.assertEqual((ev["event"], ev["char"]), ("read", STREAM))
        model.send("reply", address=INSTR, req=ev["req"], value="beef")
        self.assertTrue(run_until(lambda: result))
        self.assertEqual(result, [b"\xbe\xef"])
        _, cmd = self.chrc(CMD)
        cmd.WriteValue(dbus.ByteArray(b"\x07"), {"type": "command"}, reply_handler=lambda: result.append("w"),
                       error_handler=lambda e: result.append(e))
        ev = self.model_event(model)
        self.assertEqual((ev["event"], ev["value"], ev["type"]), ("write", "07", "command"))
        model.send("reply", address=INSTR, req=ev["req"])
        self.assertTrue(run_until(lambda: "w" in result))

    def test_a_model_that_does_not_answer_or_leaves_fails_the_operation(self):
        model = Control(self.sim.control)
        model.call("attach", address=INSTR, timeout_ms=200)
        self.connect()
        _, stream = self.chrc(STREAM)
        e = self.assert_dbus_error("org.bluez.Error.Failed", stream.ReadValue, {})
        self.assertEqual(e.get_dbus_message(), "peripheral model did not answer")
        model.close()
        time.sleep(0.1)
        self.assertEqual(bytes(stream.ReadValue({})), b"\x0a\x0b")  # back to the profile's value


class Profiles(unittest.TestCase):
    def test_bad_profiles_and_requests_are_refused(self):
        from peripheral import Peripheral, ProfileError
        for conf in ({"address": "c4:5b:be:12:03:7f"}, {"address": INSTR, "transport": "usb"},
                     {"address": INSTR, "services": [{"uuid": "53", "characteristics": []}]},
                     {"address": INSTR, "services": [{"uuid": "5300", "characteristics": [
                         {"uuid": "5301", "flags": ["shout"]}]}]}):
            with self.subTest(conf=conf):
                with self.assertRaises(ProfileError):
                    Peripheral(conf)


class NoAdapter(SimCase):
    profile = {"adapter": None, "devices": []}

    def test_no_adapter_object(self):
        self.assertFalse(any("org.bluez.Adapter1" in i for i in self.objects().values()))
        with self.assertRaises(ControlError):
            self.ctl.call("add_device", device={"address": INSTR})


if __name__ == "__main__":
    unittest.main()
