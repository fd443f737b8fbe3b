"""Serial-port links on the BlueZ-compatible service: ProfileManager1, ConnectProfile and the relay to the model."""

import os
import select

import dbus
import dbus.service

from test_bluez_sim import SimCase, run_until

GLO = "00:1A:7D:DA:71:01"
PHONE = "AA:BB:CC:00:00:02"
SPP = "00001101-0000-1000-8000-00805f9b34fb"


class Profile(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.fds = []
        self.disconnections = []

    @dbus.service.method("org.bluez.Profile1", in_signature="oha{sv}")
    def NewConnection(self, device, fd, props):
        self.fds.append(fd.take())

    @dbus.service.method("org.bluez.Profile1", in_signature="o")
    def RequestDisconnection(self, device):
        self.disconnections.append(str(device))


class SerialPort(SimCase):
    profile = {"settings": {"advertising_interval_ms": 50},
               "devices": [{"address": GLO, "name": "GLO 4A1B", "transport": "bredr", "paired": True,
                            "uuids": ["1101"]},
                           {"address": PHONE, "name": "Phone", "transport": "bredr", "paired": True}]}

    def setUp(self):
        super().setUp()
        self.prof = Profile(self.bus, "/test/spp")
        self.addCleanup(self.prof.remove_from_connection)
        self.iface("/org/bluez", "org.bluez.ProfileManager1").RegisterProfile("/test/spp", SPP, {"Role": "client"})

    def connect_profile(self, address):
        result = {}
        self.iface(self.dev_path(address), "org.bluez.Device1").ConnectProfile(
            SPP, reply_handler=lambda: result.setdefault("ok", True),
            error_handler=lambda e: result.setdefault("error", e.get_dbus_name()))
        self.assertTrue(run_until(lambda: result, 5.0))
        return result

    def test_bytes_both_ways_and_the_model_closing_ends_the_link(self):
        self.assertEqual(self.connect_profile(GLO), {"ok": True})
        self.assertEqual(len(self.prof.fds), 1)
        fd = self.prof.fds[0]
        self.addCleanup(os.close, fd)
        self.ctl.call("serial_write", address=GLO, value=b"$GPGGA*47\r\n".hex())
        self.assertTrue(select.select([fd], [], [], 2.0)[0])
        self.assertEqual(os.read(fd, 100), b"$GPGGA*47\r\n")
        os.write(fd, b"hello")
        self.assertTrue(run_until(lambda: [r for r in self.ctl.call("records") if r["op"] == "serial_data"]))
        self.ctl.call("serial_close", address=GLO)
        self.assertTrue(select.select([fd], [], [], 2.0)[0])
        self.assertEqual(os.read(fd, 100), b"")

    def test_a_device_without_the_serial_port_is_refused_as_bluez_does(self):
        self.assertEqual(self.connect_profile(PHONE), {"error": "org.bluez.Error.InvalidArguments"})
        self.assertEqual(self.prof.fds, [])

    def test_disconnect_profile_asks_the_client_and_closes(self):
        self.connect_profile(GLO)
        fd = self.prof.fds[0]
        self.addCleanup(os.close, fd)
        self.iface(self.dev_path(GLO), "org.bluez.Device1").DisconnectProfile(SPP)
        self.assertTrue(run_until(lambda: self.prof.disconnections))
        self.assertTrue(select.select([fd], [], [], 2.0)[0])
        self.assertEqual(os.read(fd, 100), b"")
