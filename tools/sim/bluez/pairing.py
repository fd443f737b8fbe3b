"""Pairing as BlueZ does it, for the clients that pair: AgentManager1 on /org/bluez keeps one agent per D-Bus
client (lost when the client leaves the bus); Device1.Pair asks the calling client's agent (else the default
agent) by the device's pairing profile and answers once the agent has answered:

- "passkey": RequestPasskey; the device shows its passkey (012345 by default) and the answer must equal it;
- "pin": RequestPinCode; the answer must equal the PIN text ("1234" by default);
- "confirm": RequestAuthorization; any success pairs;
- "none" (the default): no agent call.

An agent call not answered within `pairing_timeout_ms` ends with Agent1.Cancel; CancelPairing ends a running
pairing the same way. Pair, CancelPairing and the agent calls are asynchronous: the service goes on answering
other calls meanwhile. Success sets Paired and Bonded."""

import os

import dbus
import dbus.service
from gi.repository import GLib

AGENT_MANAGER = "org.bluez.AgentManager1"
AGENT = "org.bluez.Agent1"
CAPABILITIES = ("DisplayOnly", "DisplayYesNo", "KeyboardOnly", "NoInputNoOutput", "KeyboardDisplay", "")

DEFAULT_PASSKEY = 12345
DEFAULT_PIN = "1234"


def error(name, message):
    return dbus.DBusException(message, name=name)


def profile_of(peripheral):
    conf = peripheral.conf
    kind = conf.get("pairing", "none")
    if kind not in ("passkey", "pin", "confirm", "none"):
        raise ValueError(f"{peripheral.address}: pairing must be passkey, pin, confirm or none")
    return kind, int(conf.get("passkey", DEFAULT_PASSKEY)), str(conf.get("pin", DEFAULT_PIN))


class AgentManager(dbus.service.Object):
    def __init__(self, world):
        super().__init__(world.bus, "/org/bluez")
        self.world = world
        self.agents = {}      # sender -> (agent path, capability)
        self.default = None   # sender of the default agent
        self.watches = {}

    def _watch(self, sender):
        if sender in self.watches:
            return

        def gone(owner):
            if owner == "":
                self.agents.pop(sender, None)
                if self.default == sender:
                    self.default = None
                w = self.watches.pop(sender, None)
                if w:
                    w.cancel()
        self.watches[sender] = self.world.bus.watch_name_owner(sender, gone)

    @dbus.service.method(AGENT_MANAGER, in_signature="os", sender_keyword="sender")
    def RegisterAgent(self, path, capability, sender=None):
        if capability not in CAPABILITIES:
            raise error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call")
        if sender in self.agents:
            raise error("org.bluez.Error.AlreadyExists", "Already Exists")
        self._watch(sender)
        self.agents[sender] = (str(path), str(capability))
        self.world.record("register_agent", sender=str(sender), path=str(path), capability=str(capability))

    @dbus.service.method(AGENT_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterAgent(self, path, sender=None):
        if self.agents.get(sender, (None,))[0] != str(path):
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        del self.agents[sender]
        if self.default == sender:
            self.default = None
        self.world.record("unregister_agent", sender=str(sender), path=str(path))

    @dbus.service.method(AGENT_MANAGER, in_signature="o", sender_keyword="sender")
    def RequestDefaultAgent(self, path, sender=None):
        if self.agents.get(sender, (None,))[0] != str(path):
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        self.default = sender

    def agent_for(self, sender):
        if sender in self.agents:
            return sender, self.agents[sender][0]
        if self.default in self.agents:
            return self.default, self.agents[self.default][0]
        return None, None


class Pairing:
    """One running Device1.Pair."""

    def __init__(self, world, device, sender, ok, err):
        self.world, self.device, self.ok, self.err = world, device, ok, err
        self.agent_owner, self.agent_path = world.agents.agent_for(sender)
        self.timer = None
        self.done = False

    def start(self):
        p = self.device.peripheral()
        kind, passkey, pin = profile_of(p)
        self.world.record("pair", address=self.device.address, method=kind, agent=self.agent_path)
        if kind == "none":
            return self.finish(None)
        if self.agent_path is None:
            return self.finish(error("org.bluez.Error.AuthenticationFailed", "Authentication Failed"))
        method, args, sig = {
            "passkey": ("RequestPasskey", [dbus.ObjectPath(self.device.path)], "o"),
            "pin": ("RequestPinCode", [dbus.ObjectPath(self.device.path)], "o"),
            "confirm": ("RequestAuthorization", [dbus.ObjectPath(self.device.path)], "o"),
        }[kind]

        def answered(*values):
            if self.done:
                return
            answer = values[0] if values else None
            self.world.record("agent_reply", address=self.device.address, method=method,
                              value=None if answer is None else str(int(answer)) if kind == "passkey" else str(answer))
            if kind == "passkey" and int(answer) != passkey or kind == "pin" and str(answer) != pin:
                return self.finish(error("org.bluez.Error.AuthenticationFailed", "Authentication Failed"))
            self.finish(None)

        def refused(e):
            if self.done:
                return
            self.world.record("agent_reply", address=self.device.address, method=method, error=e.get_dbus_name())
            self.finish(error("org.bluez.Error.AuthenticationRejected", "Authentication Rejected"))

        self.world.record("agent_request", address=self.device.address, method=method,
                          shown=f"{passkey:06d}" if kind == "passkey" else None)
        self.world.bus.call_async(self.agent_owner, self.agent_path, AGENT, method, sig, args, answered, refused,
                                  timeout=3600)
        self.timer = GLib.timeout_add(self.world.settings["pairing_timeout_ms"], self._timed_out)

    def _timed_out(self):
        self.timer = None
        self.cancel(error("org.bluez.Error.AuthenticationTimeout", "Authentication Timeout"))
        return False

    def cancel(self, why):
        if self.done:
            return
        self.world.record("agent_cancel", address=self.device.address)
        self.world.bus.call_async(self.agent_owner, self.agent_path, AGENT, "Cancel", "", [],
                                  lambda *a: None, lambda e: None)
        self.finish(why)

    def finish(self, failure):
        if self.done:
            return
        self.done = True
        if self.timer is not None:
            GLib.source_remove(self.timer)
            self.timer = None
        self.device.pairing = None
        if failure is not None:
            self.world.record("pair_result", address=self.device.address, error=failure.get_dbus_name())
            self.err(failure)
            return
        p = self.device.peripheral()
        if p is not None:
            p.paired = True
        self.device.set_prop("org.bluez.Device1", "Paired", dbus.Boolean(True))
        self.device.set_prop("org.bluez.Device1", "Bonded", dbus.Boolean(True))
        self.device.cancel_removal()
        self.world.record("pair_result", address=self.device.address, error=None)
        self.ok()


def pair(world, device, sender, ok, err):
    p = device.peripheral()
    if device.paired:
        err(error("org.bluez.Error.AlreadyExists", "Already Exists"))
        return
    if device.pairing is not None:
        err(error("org.bluez.Error.InProgress", "In Progress"))
        return
    if p is None or not p.advertising:
        GLib.timeout_add(world.settings["connect_fail_ms"], lambda: (err(error(
            "org.bluez.Error.ConnectionAttemptFailed", "Page Timeout")), False)[1])
        return
    device.pairing = Pairing(world, device, sender, ok, err)
    device.pairing.start()


def cancel_pairing(device):
    if device.pairing is None:
        raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
    device.pairing.cancel(error("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled"))


def agent_request(world, address, method, done, from_stranger=False):
    """A request to the registered agent (of any client) for a device, outside any pairing: how a test sees what
    an agent answers about a device it is not pairing, or, sent by another bus client than BlueZ, about any
    device. `done` gets {"value": ...} or {"error": name}."""
    owner = next(iter(world.agents.agents), None)
    if owner is None:
        done({"error": "no agent"})
        return
    path = world.agents.agents[owner][0]
    dev = "/org/bluez/hci0/dev_" + address.replace(":", "_")
    args, sig = {"RequestPasskey": ([dbus.ObjectPath(dev)], "o"), "RequestPinCode": ([dbus.ObjectPath(dev)], "o"),
                 "RequestAuthorization": ([dbus.ObjectPath(dev)], "o"),
                 "RequestConfirmation": ([dbus.ObjectPath(dev), dbus.UInt32(123456)], "ou"),
                 "AuthorizeService": ([dbus.ObjectPath(dev), "00001101-0000-1000-8000-00805f9b34fb"], "os"),
                 "Cancel": ([], "")}[method]
    caller = world.bus
    if from_stranger:
        # Kept on the world: a connection collected mid-call would drop the call with it.
        world.stranger = getattr(world, "stranger", None) or dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        caller = world.stranger
    caller.call_async(owner, path, AGENT, method, sig, args,
                         lambda *v: done({"value": str(v[0]) if v else None}),
                         lambda e: done({"error": e.get_dbus_name()}), timeout=5)
