"""Serial-port links as BlueZ makes them for clients that register a profile: ProfileManager1 (on /org/bluez,
beside AgentManager1) keeps each client's Profile1 objects by UUID; Device1.ConnectProfile of the serial-port
UUID makes an AF_UNIX stream socket pair, hands one end to the registering client's Profile1.NewConnection and
keeps the other, relayed to the peer model attached to the device: what the client writes arrives as
{"event": "serial", "address", "value"} (and {"event": "serial", "address", "open": bool} when the link opens or
closes); the model writes with the `serial_write` op and ends the link with `serial_close`. A device whose UUIDs
lack the profile's is refused with org.bluez.Error.InvalidArguments, as BlueZ does; DisconnectProfile asks the
client's Profile1.RequestDisconnection and closes the link."""

import os
import socket

import dbus
import dbus.service
from gi.repository import GLib

from pairing import AgentManager
from peripheral import ProfileError, full_uuid

PROFILE_MANAGER = "org.bluez.ProfileManager1"
PROFILE = "org.bluez.Profile1"


def error(name, message):
    return dbus.DBusException(message, name=name)


class Manager(AgentManager):
    """/org/bluez: AgentManager1 (pairing.py) and ProfileManager1."""

    def __init__(self, world):
        super().__init__(world)
        self.profiles = {}  # uuid -> (sender, path)
        self.links = {}     # address -> Link

    @dbus.service.method(PROFILE_MANAGER, in_signature="osa{sv}", sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender=None):
        uuid = full_uuid(str(uuid))
        if uuid in self.profiles:
            raise error("org.bluez.Error.AlreadyExists", "UUID already registered")
        self._watch(sender)
        self.profiles[uuid] = (str(sender), str(path))
        self.world.record("register_profile", sender=str(sender), path=str(path), uuid=uuid,
                          role=str(options.get("Role", "")))

        def gone(owner):
            if owner == "" and self.profiles.get(uuid, (None,))[0] == str(sender):
                del self.profiles[uuid]
        self.world.bus.watch_name_owner(sender, gone)

    @dbus.service.method(PROFILE_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterProfile(self, path, sender=None):
        for uuid, (owner, p) in list(self.profiles.items()):
            if owner == str(sender) and p == str(path):
                del self.profiles[uuid]
                return
        raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")


class Link:
    def __init__(self, world, device, ours, owner, path):
        self.world, self.device, self.sock, self.owner, self.path = world, device, ours, owner, path
        ours.setblocking(False)
        self.watch = GLib.io_add_watch(ours.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._readable)

    def model(self):
        p = self.device.peripheral()
        return getattr(p.behaviour, "conn", None) if p is not None else None

    def tell(self, **fields):
        conn = self.model()
        if conn is not None:
            conn.send(dict(event="serial", address=self.device.address, **fields))

    def _readable(self, fd, condition):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return True
        except OSError:
            data = b""
        if not data:
            self.watch = None
            self.close("host")
            return False
        self.world.record("serial_data", address=self.device.address, value=data.hex())
        self.tell(value=data.hex())
        return True

    def write(self, data):
        self.sock.sendall(data)

    def close(self, by):
        if self.sock is None:
            return
        if self.watch is not None:
            GLib.source_remove(self.watch)
            self.watch = None
        self.sock.close()
        self.sock = None
        self.world.agents.links.pop(self.device.address, None)
        self.world.record("serial_closed", address=self.device.address, by=by)
        self.tell(open=False)


def connect_profile(world, device, uuid, ok, err):
    uuid = full_uuid(str(uuid))
    p = device.peripheral()
    if p is None or uuid not in p.advertised:
        err(error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call"))
        return
    if uuid not in world.agents.profiles:
        err(error("org.bluez.Error.NotAvailable", "Operation currently not available"))
        return
    if not p.advertising:
        GLib.timeout_add(world.settings["connect_fail_ms"], lambda: (err(error(
            "org.bluez.Error.Failed", "br-connection-page-timeout")), False)[1])
        return
    if device.address in world.agents.links:
        err(error("org.bluez.Error.AlreadyConnected", "Already Connected"))
        return
    owner, path = world.agents.profiles[uuid]
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    fd = dbus.types.UnixFd(theirs.fileno())  # duplicates the descriptor
    theirs.close()

    def accepted(*_):
        world.agents.links[device.address] = Link(world, device, ours, owner, path)
        world.record("serial_open", address=device.address, uuid=uuid)
        world.agents.links[device.address].tell(open=True)
        ok()

    def refused(e):
        ours.close()
        world.record("serial_refused", address=device.address, error=e.get_dbus_name())
        err(error("org.bluez.Error.Failed", "Rejected by the profile"))

    # A stranger on the bus offering a socket of its own: the profile must take sockets from BlueZ only.
    caller = world.bus
    if world.settings["serial_from_stranger"]:
        # Kept on the world: a connection collected mid-call would drop the call with it.
        world.stranger = getattr(world, "stranger", None) or dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        caller = world.stranger
    caller.call_async(owner, path, PROFILE, "NewConnection", "oha{sv}",
                      [dbus.ObjectPath(device.path), fd, dbus.Dictionary({}, signature="sv")],
                      accepted, refused, timeout=10)


def disconnect_profile(world, device, uuid):
    link = world.agents.links.get(device.address)
    if link is None:
        raise error("org.bluez.Error.NotConnected", "Not Connected")
    world.bus.call_async(link.owner, link.path, PROFILE, "RequestDisconnection", "o", [dbus.ObjectPath(device.path)],
                         lambda *a: None, lambda e: None, timeout=10)
    link.close("disconnect_profile")


def serial_write(world, address, data):
    link = world.agents.links.get(address)
    if link is None:
        raise ProfileError(f"no serial link to {address}")
    link.write(data)


def serial_close(world, address):
    link = world.agents.links.get(address)
    if link is None:
        raise ProfileError(f"no serial link to {address}")
    link.close("device")
