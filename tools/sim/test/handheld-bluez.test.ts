// The handheld on the BlueZ-compatible D-Bus service: a python3-dbus client with its own agent scans, pairs by
// passkey, connects, switches the ML notifications on and registers, as the host does; the model answers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BluezPeripheral, bluezUnavailable, startBluezService, type BluezService } from '../src/adapters/bluez.js';
import { SystemClock } from '../src/clock.js';
import { MSG, Reassembler } from '../src/handheld/gfdi.js';
import { Handheld, ML_SERVICE, mlUuid } from '../src/handheld/handheld.js';
import { CLOSE_ALL, REGISTER } from './handheld-host.js';
import { runPython } from './python-client.js';

// Pairs with the given passkey, then writes each value to the send characteristic and gathers the receive
// characteristic's notifications until `count` of them arrived. Every wait is bounded.
const CLIENT = String.raw`
asked = []

class Agent(dbus.service.Object):
    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        asked.append("RequestPasskey")
        return dbus.UInt32(plan["passkey"])
    @dbus.service.method("org.bluez.Agent1")
    def Cancel(self):
        asked.append("Cancel")

Agent(bus, "/test/agent")
dbus.Interface(bus.get_object("org.bluez", "/org/bluez"), "org.bluez.AgentManager1").RegisterAgent("/test/agent", "KeyboardOnly")
adapter = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0"), "org.bluez.Adapter1")
adapter.StartDiscovery()
until(lambda: dev_path in objects(), 5, "the device")
adapter.StopDiscovery()
dev = bus.get_object("org.bluez", dev_path)
out = {"pairedBefore": bool(dev.Get("org.bluez.Device1", "Paired", dbus_interface=PROPS))}
result = {}
dev.Pair(dbus_interface="org.bluez.Device1", timeout=10, reply_handler=lambda: result.update(ok=True),
         error_handler=lambda e: result.update(error=e.get_dbus_name()))
until(lambda: result, 10, "the pairing")
out["pair"] = result
out["asked"] = asked
out["paired"] = bool(dev.Get("org.bluez.Device1", "Paired", dbus_interface=PROPS))
if result.get("ok"):
    dev.Connect(dbus_interface="org.bluez.Device1", timeout=10)
    until(lambda: bool(dev.Get("org.bluez.Device1", "ServicesResolved", dbus_interface=PROPS)), 5, "services")
    chars = {}
    for path, ifaces in objects().items():
        c = ifaces.get("org.bluez.GattCharacteristic1")
        if c and path.startswith(dev_path):
            chars[str(c["UUID"])] = (path, [str(f) for f in c["Flags"]])
    out["chars"] = {u: f for u, (p, f) in chars.items()}
    notes = []
    def changed(iface, props, invalidated, path=None):
        if path == chars[plan["recv"]][0] and "Value" in props:
            notes.append(bytes(props["Value"]).hex())
    bus.add_signal_receiver(changed, "PropertiesChanged", PROPS, "org.bluez", path_keyword="path")
    recv = dbus.Interface(bus.get_object("org.bluez", chars[plan["recv"]][0]), "org.bluez.GattCharacteristic1")
    send = dbus.Interface(bus.get_object("org.bluez", chars[plan["send"]][0]), "org.bluez.GattCharacteristic1")
    recv.StartNotify(timeout=10)
    for v in plan["writes"]:
        send.WriteValue(dbus.Array(bytes.fromhex(v), signature="y"), {"type": "command"}, timeout=10)
    until(lambda: len(notes) >= plan["count"], 10, "the notifications")
    out["notes"] = notes
    dev.Disconnect(dbus_interface="org.bluez.Device1", timeout=10)
print(json.dumps(out))
`;

interface Out { pairedBefore: boolean; pair: { ok?: true; error?: string }; asked: string[]; paired: boolean; chars?: Record<string, string[]>; notes?: string[] }

const client = (bus: string, plan: Record<string, unknown>): Promise<Out> => runPython<Out>(CLIENT, bus, plan);

const why = bluezUnavailable();
if (why) console.warn(`handheld BlueZ tests skipped: ${why}`);

describe.skipIf(why !== null)('the handheld on the BlueZ-compatible service', () => {
  let service: BluezService;
  const peers: BluezPeripheral[] = [];
  beforeAll(async () => { service = await startBluezService({ settings: { advertising_interval_ms: 50 } }); });
  afterAll(async () => {
    for (const p of peers.splice(0)) await p.close();
    await service?.stop();
  });

  it('pairs by passkey 012345, then registers and announces itself on the ML pair', async () => {
    const hh = new Handheld(new SystemClock(), { address: 'C4:5B:BE:12:03:81' });
    const peer = await BluezPeripheral.attach(service.control, hh, { paired: false, pairing: 'passkey' });
    peers.push(peer);
    // The registration answer, then DEVICE_INFORMATION and CONFIGURATION in pieces of at most 20 bytes.
    const out = await client(service.bus, {
      address: hh.address, passkey: 12345, recv: mlUuid(0x2810), send: mlUuid(0x2820),
      writes: [Buffer.from(CLOSE_ALL).toString('hex'), Buffer.from(REGISTER).toString('hex')], count: 5,
    });
    expect(out).toMatchObject({ pairedBefore: false, pair: { ok: true }, asked: ['RequestPasskey'], paired: true });
    expect(out.chars).toEqual({ [mlUuid(0x2810)]: ['notify'], [mlUuid(0x2820)]: ['write-without-response'] });
    const [register, ...gfdi] = out.notes!.map((n) => Buffer.from(n, 'hex'));
    expect(register!.toString('hex')).toBe('000102000000000000000100002100');
    expect(gfdi.every((p) => p.length <= 20 && p[0] === 33)).toBe(true);
    const r = new Reassembler();
    const types = gfdi.flatMap((p) => r.push(p.subarray(1))).map((m) => m.type);
    expect(types).toEqual([MSG.DEVICE_INFORMATION, MSG.CONFIGURATION]);
    expect(hh.advertisement()).toEqual({ name: 'eTrex SE', rssi: -50, services: [ML_SERVICE] });
    expect(hh.errors).toEqual([]);
    expect(peer.errors).toEqual([]);
  });

  it('a wrong passkey fails the pairing and leaves the handheld unpaired', async () => {
    const hh = new Handheld(new SystemClock(), { address: 'C4:5B:BE:12:03:82', name: 'eTrex 32x' });
    peers.push(await BluezPeripheral.attach(service.control, hh, { paired: false, pairing: 'passkey' }));
    const out = await client(service.bus, { address: hh.address, passkey: 54321, recv: '', send: '', writes: [], count: 0 });
    expect(out).toMatchObject({ pairedBefore: false, pair: { error: 'org.bluez.Error.AuthenticationFailed' }, paired: false });
  });
});
