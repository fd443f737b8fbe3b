"""The simulated peripherals on the air: their GATT tables and their pluggable behaviour.

A Peripheral is what exists in the world (it advertises, it can be connected); the D-Bus device object that
BlueZ shows for it lives in bluez_objects.py and comes and goes by BlueZ's own rules."""

BASE_UUID_TAIL = "-0000-1000-8000-00805f9b34fb"
FLAG_NAMES = (
    "broadcast", "read", "write-without-response", "write", "notify", "indicate",
    "authenticated-signed-writes", "extended-properties", "reliable-write", "writable-auxiliaries",
    "encrypt-read", "encrypt-write", "encrypt-authenticated-read", "encrypt-authenticated-write",
)


class ProfileError(ValueError):
    pass


class GattError(Exception):
    """A failure answered to the D-Bus caller, with BlueZ's error name."""

    def __init__(self, name, message):
        super().__init__(message)
        self.name = name
        self.message = message


def full_uuid(text):
    """Accepts a 16-bit id ("5300") or a full UUID and gives the 36-character lower-case form."""
    t = str(text).strip().lower()
    if len(t) == 4 and all(c in "0123456789abcdef" for c in t):
        return "0000" + t + BASE_UUID_TAIL
    parts = t.split("-")
    if [len(p) for p in parts] != [8, 4, 4, 4, 12] or not all(c in "0123456789abcdef-" for c in t):
        raise ProfileError(f"bad uuid {text!r}")
    return t


def parse_hex(text, what):
    try:
        return bytes.fromhex(text or "")
    except ValueError:
        raise ProfileError(f"bad hex value for {what}: {text!r}") from None


def check_address(text):
    parts = str(text).split(":")
    if len(parts) != 6 or not all(len(p) == 2 and all(c in "0123456789ABCDEF" for c in p) for p in parts):
        raise ProfileError(f"bad address {text!r} (six upper-case hex octets joined by ':')")
    return text


class Descriptor:
    def __init__(self, conf, where):
        self.uuid = full_uuid(conf["uuid"])
        self.value = parse_hex(conf.get("value", ""), where)
        self.flags = list(conf.get("flags", ["read", "write"]))


class Characteristic:
    def __init__(self, conf, service_uuid, where):
        self.uuid = full_uuid(conf["uuid"])
        self.service_uuid = service_uuid
        self.flags = list(conf.get("flags", []))
        for f in self.flags:
            if f not in FLAG_NAMES:
                raise ProfileError(f"{where}: unknown flag {f!r}")
        self.value = parse_hex(conf.get("value", ""), where)
        self.descriptors = [Descriptor(d, f"{where} descriptor") for d in conf.get("descriptors", [])]
        # Set by the D-Bus side while notifications are switched on at the device.
        self.notifying = False


class Service:
    def __init__(self, conf, where):
        self.uuid = full_uuid(conf["uuid"])
        self.primary = bool(conf.get("primary", True))
        self.characteristics = [Characteristic(c, self.uuid, f"{where} {c.get('uuid')}")
                                for c in conf.get("characteristics", [])]


class StaticBehaviour:
    """The default peripheral: reads answer the stored value, writes store the bytes."""

    def read(self, peripheral, chrc, reply, fail):
        reply(chrc.value)

    def write(self, peripheral, chrc, value, write_type, reply, fail):
        chrc.value = bytes(value)
        reply()

    def read_descriptor(self, peripheral, chrc, desc, reply, fail):
        reply(desc.value)

    def write_descriptor(self, peripheral, chrc, desc, value, reply, fail):
        desc.value = bytes(value)
        reply()

    def notify_switch(self, peripheral, chrc, on):
        pass

    def link(self, peripheral, connected):
        pass


class Peripheral:
    def __init__(self, conf):
        if not isinstance(conf, dict):
            raise ProfileError("a device is a JSON object")
        self.conf = conf  # the whole entry (pairing.py reads its pairing profile)
        self.address = check_address(conf.get("address"))
        self.name = conf.get("name")  # None: the device advertises no name
        self.rssi = conf.get("rssi")  # None: no signal strength known
        self.address_type = conf.get("address_type", "public")
        self.transport = conf.get("transport", "le")
        if self.transport not in ("le", "bredr", "dual"):
            raise ProfileError(f"{self.address}: transport must be le, bredr or dual")
        self.advertised = [full_uuid(u) for u in conf.get("uuids", [])]
        self.paired = bool(conf.get("paired", False))
        self.advertising = bool(conf.get("advertising", True))
        self.services = [Service(s, f"{self.address} service {s.get('uuid')}") for s in conf.get("services", [])]
        self.behaviour = StaticBehaviour()
        # Fault knobs: action -> {"error", "message", "delay_ms", "hang"} (see README).
        self.faults = {}

    def characteristic(self, uuid, service=None):
        uuid = full_uuid(uuid)
        service = full_uuid(service) if service else None
        for s in self.services:
            if service and s.uuid != service:
                continue
            for c in s.characteristics:
                if c.uuid == uuid:
                    return c
        raise ProfileError(f"{self.address}: no characteristic {uuid}" + (f" in service {service}" if service else ""))

    def descriptor(self, chrc, uuid):
        uuid = full_uuid(uuid)
        for d in chrc.descriptors:
            if d.uuid == uuid:
                return d
        raise ProfileError(f"{self.address}: no descriptor {uuid} on {chrc.uuid}")
