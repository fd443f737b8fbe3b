"""Pairing on the BlueZ-compatible service: AgentManager1 per client and Device1.Pair asking the caller's agent."""

import dbus
import dbus.service

from test_bluez_sim import SimCase, run_until

LE = "C4:5B:BE:12:03:7F"
GLO = "00:1A:7D:DA:71:01"
PAIRED = "AA:BB:CC:00:00:03"


class Agent(dbus.service.Object):
    """A test agent: answers with the values it was given, records what it was asked."""

    def __init__(self, bus, path, passkey=None, pin=None, refuse=False):
        super().__init__(bus, path)
        self.passkey, self.pin, self.refuse = passkey, pin, refuse
        self.calls = []

    def _answer(self, name, value):
        self.calls.append(name)
        if self.refuse or value is None:
            raise dbus.DBusException("Rejected", name="org.bluez.Error.Rejected")
        return value

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        return dbus.UInt32(self._answer("RequestPasskey", self.passkey))

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        return self._answer("RequestPinCode", self.pin)

    @dbus.service.method("org.bluez.Agent1", in_signature="o")
    def RequestAuthorization(self, device):
        self._answer("RequestAuthorization", True)

    @dbus.service.method("org.bluez.Agent1")
    def Cancel(self):
        self.calls.append("Cancel")


class Pairing(SimCase):
    profile = {
        "settings": {"advertising_interval_ms": 50, "pairing_timeout_ms": 300},
        "devices": [
            {"address": LE, "name": "eTrex SE", "pairing": "passkey"},
            {"address": GLO, "name": "GLO 4A1B", "transport": "bredr", "pairing": "pin", "paired": False},
            {"address": PAIRED, "name": "Old", "transport": "bredr", "pairing": "pin", "paired": True},
        ],
    }

    def discover(self, address, flt=None):
        a = self.adapter()
        a.SetDiscoveryFilter({"Transport": "auto"})
        try:
            a.StartDiscovery()
        except dbus.DBusException as e:
            if e.get_dbus_name() != "org.bluez.Error.InProgress":
                raise
        self.assertTrue(run_until(lambda: self.dev_path(address) in self.objects()))

    def pair(self, address, agent_kwargs, bus=None):
        bus = bus or self.bus
        agent = Agent(bus, "/test/agent", **agent_kwargs)
        self.addCleanup(agent.remove_from_connection)
        self.iface("/org/bluez", "org.bluez.AgentManager1", bus).RegisterAgent("/test/agent", "KeyboardOnly")
        self.discover(address)
        result = {}
        self.iface(self.dev_path(address), "org.bluez.Device1", bus).Pair(
            reply_handler=lambda: result.setdefault("ok", True),
            error_handler=lambda e: result.setdefault("error", e.get_dbus_name()))
        self.assertTrue(run_until(lambda: result, 5.0))
        return agent, result

    def test_passkey_shown_as_012345_pairs_with_12345_and_paired_follows(self):
        agent, result = self.pair(LE, {"passkey": 12345})
        self.assertEqual(result, {"ok": True})
        self.assertEqual(agent.calls, ["RequestPasskey"])
        props = self.dev_props(LE)
        self.assertTrue(bool(props["Paired"]) and bool(props["Bonded"]))
        shown = self.ctl.call("records")
        self.assertIn("012345", [r.get("shown") for r in shown if r["op"] == "agent_request"])

    def test_a_wrong_pin_and_a_refusal_fail_as_bluez_does(self):
        cases = [({"pin": "9999"}, "org.bluez.Error.AuthenticationFailed"),
                 ({"pin": "1234", "refuse": True}, "org.bluez.Error.AuthenticationRejected")]
        for kwargs, error in cases:
            with self.subTest(kwargs=kwargs):
                bus = self.connect_bus()
                agent, result = self.pair(GLO, kwargs, bus)
                self.assertEqual(result, {"error": error})
                self.assertFalse(bool(self.dev_props(GLO)["Paired"]))
                self.iface("/org/bluez", "org.bluez.AgentManager1", bus).UnregisterAgent("/test/agent")

    def test_paired_device_answers_already_exists_without_asking_and_removal_forgets_the_bond(self):
        agent, result = self.pair(PAIRED, {"pin": "1234"})
        self.assertEqual(result, {"error": "org.bluez.Error.AlreadyExists"})
        self.assertEqual(agent.calls, [])
        self.adapter().RemoveDevice(self.dev_path(PAIRED))
        self.discover(PAIRED)
        self.assertFalse(bool(self.dev_props(PAIRED)["Paired"]))

    def test_one_agent_per_client_and_none_without_registration(self):
        manager = self.iface("/org/bluez", "org.bluez.AgentManager1")
        agent = Agent(self.bus, "/test/other")
        self.addCleanup(agent.remove_from_connection)
        manager.RegisterAgent("/test/other", "KeyboardOnly")
        self.assert_dbus_error("org.bluez.Error.AlreadyExists", manager.RegisterAgent, "/test/other", "KeyboardOnly")
        self.assert_dbus_error("org.bluez.Error.DoesNotExist",
                               self.iface("/org/bluez", "org.bluez.AgentManager1", self.connect_bus()).UnregisterAgent,
                               "/test/other")
        # A client without an agent cannot answer a passkey pairing.
        other = self.connect_bus()
        self.discover(LE)
        self.assert_dbus_error("org.bluez.Error.AuthenticationFailed",
                               self.iface(self.dev_path(LE), "org.bluez.Device1", other).Pair, timeout=5)
