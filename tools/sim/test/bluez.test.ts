// The instrument model on the BlueZ-compatible D-Bus service: a python3-dbus client on the private bus scans,
// connects, reads, writes and switches notifications on, as the real host would, and the model answers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  BluezPeripheral, bluezUnavailable, startBluezService, type BluezService,
} from '../src/adapters/bluez.js';
import {
  Instrument, ManualClock, encodeControlRecord, hex, makeProfile, namedProfile, type InstrumentProfile,
} from '../src/index.js';
import { runPython } from './python-client.js';

// Runs a plan of steps against one device and prints one JSON line of results. Every wait is bounded.
const CLIENT = String.raw`
def full(u):
    return ("0000" + u + "-0000-1000-8000-00805f9b34fb") if len(u) == 4 else u

def char_path(service, char):
    objs = objects()
    for path, ifaces in objs.items():
        c = ifaces.get("org.bluez.GattCharacteristic1")
        if c and str(c["UUID"]) == full(char) and str(objs[c["Service"]]["org.bluez.GattService1"]["UUID"]) == full(service):
            return path
    raise SystemExit("no characteristic " + char)

notified = {}
def on_changed(iface, changed, invalidated, path=None):
    if iface == "org.bluez.GattCharacteristic1" and "Value" in changed:
        notified.setdefault(str(path), []).append(bytes(changed["Value"]).hex())
bus.add_signal_receiver(on_changed, "PropertiesChanged", PROPS, "org.bluez", path_keyword="path")

adapter = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0"), "org.bluez.Adapter1")
adapter.StartDiscovery()
until(lambda: dev_path in objects(), 5, "the device")
adapter.StopDiscovery()
dev = bus.get_object("org.bluez", dev_path)
dev.Connect(dbus_interface="org.bluez.Device1", timeout=10)
until(lambda: bool(dev.Get("org.bluez.Device1", "ServicesResolved", dbus_interface=PROPS)), 5, "services")

results = []
for step in plan["steps"]:
    if step["op"] == "wait_disconnected":
        until(lambda: not bool(dev.Get("org.bluez.Device1", "Connected", dbus_interface=PROPS)), 5, "the link to drop")
        results.append({"ok": True})
        continue
    path = char_path(step.get("service", "5300"), step["char"])
    chrc = dbus.Interface(bus.get_object("org.bluez", path), "org.bluez.GattCharacteristic1")
    try:
        if step["op"] == "read":
            results.append({"value": bytes(chrc.ReadValue({}, timeout=10)).hex()})
        elif step["op"] == "write":
            value = dbus.Array(bytes.fromhex(step["value"]), signature="y")
            chrc.WriteValue(value, {"type": dbus.String(step["type"])}, timeout=10)
            results.append({"ok": True})
        elif step["op"] == "start_notify":
            notified.pop(path, None)
            chrc.StartNotify(timeout=10)
            results.append({"ok": True})
        elif step["op"] == "wait_notify":
            until(lambda: path in notified, 5, "a notification of " + step["char"])
            results.append({"values": notified[path]})
    except dbus.exceptions.DBusException as e:
        results.append({"error": e.get_dbus_name(), "message": e.get_dbus_message()})
if bool(dev.Get("org.bluez.Device1", "Connected", dbus_interface=PROPS)):
    dev.Disconnect(dbus_interface="org.bluez.Device1", timeout=10)
print(json.dumps(results))
`;

type Step = { op: 'read' | 'write' | 'start_notify' | 'wait_notify' | 'wait_disconnected'; char: string; service?: string; value?: string; type?: string };
type Result = { value?: string; ok?: boolean; values?: string[]; error?: string; message?: string };

function client(bus: string, address: string, steps: Step[]): Promise<Result[]> {
  return runPython<Result[]>(CLIENT, bus, { address, steps });
}

const why = bluezUnavailable();
if (why) console.warn(`BlueZ adapter tests skipped: ${why}`);

describe.skipIf(why !== null)('the instrument model on the BlueZ-compatible service', () => {
  let service: BluezService;
  const attached: { peer: BluezPeripheral; ins: Instrument }[] = [];
  beforeAll(async () => { service = await startBluezService({ settings: { advertising_interval_ms: 50 } }); });
  afterAll(async () => {
    for (const { peer, ins } of attached.splice(0)) { await peer.close(); ins.shutdown(); }
    await service?.stop();
  });

  let nextAddress = 0x10;
  async function put(profile: InstrumentProfile) {
    const address = `C4:5B:BE:12:03:${(nextAddress++).toString(16).toUpperCase()}`;
    const ins = new Instrument({ ...profile, address }, new ManualClock());
    const peer = await BluezPeripheral.attach(service.control, ins);
    attached.push({ peer, ins });
    return { ins, peer, address };
  }

  it.each([
    // profile, 0x5308 model code, control-record length, write type the firmware takes
    ['tarn-0.9.0', '01', 14, 'command'],
    ['tarn-0.6.35', '01', 9, 'command'],
    ['mireo-0.6.36', '02', 14, 'request'],
  ] as const)('%s: reads 0x5308, records the 0x5430 start and notifies 0x5315', async (name, model, length, type) => {
    const { ins, peer, address } = await put(namedProfile(name));
    const record = encodeControlRecord({ start: true, intervalMs: 2000, mfcSetpoint: 700 }, length === 14);
    const [read, started, written, notes] = await client(service.bus, address, [
      { op: 'read', char: '5308' },
      { op: 'start_notify', char: '5315' },
      { op: 'write', char: '5430', value: hex(record), type },
      { op: 'wait_notify', char: '5315' },
    ]);
    expect(read).toEqual({ value: model });
    expect(started).toEqual({ ok: true });
    expect(written).toEqual({ ok: true });
    expect(ins.record.lastDecoded('5430')).toMatchObject({ start: true, intervalMs: 2000, mfcSetpoint: 700 });
    const sent = ins.record.of('notify').filter((e) => e.char === '5315').map((e) => hex(e.bytes!));
    expect(sent.length).toBeGreaterThan(0);
    expect(notes!.values).toEqual(sent);
    expect(ins.record.protocolErrors()).toEqual([]);
    expect(peer.errors).toEqual([]);
  });

  it('a control record of the wrong length reaches the model, which records a protocol error', async () => {
    const { ins, address } = await put(namedProfile('tarn-0.9.0'));
    const nine = encodeControlRecord({ start: true, intervalMs: 2000, mfcSetpoint: 700 }, false);
    const [written] = await client(service.bus, address, [{ op: 'write', char: '5430', value: hex(nine), type: 'command' }]);
    // A write without response reports nothing back; the model's record does.
    expect(written).toEqual({ ok: true });
    expect(ins.record.protocolErrors()).toEqual([expect.stringMatching(/control record of 9 bytes where 14 belong/)]);
  });

  it("the model's read error comes back as a D-Bus error with its text", async () => {
    const { address } = await put(makeProfile({ overrides: { '5328': { kind: 'readError', error: 'GATT error: insufficient authentication' } } }));
    const [read] = await client(service.bus, address, [{ op: 'read', char: '5328' }]);
    expect(read).toEqual({ error: 'org.bluez.Error.Failed', message: 'GATT error: insufficient authentication' });
  });

  it('a link loss in the model drops the D-Bus link, and the next connection is answered again', async () => {
    const { ins, peer, address } = await put(namedProfile('tarn-0.9.0'));
    ins.faults.linkLossAtStep(2);
    const first = await client(service.bus, address, [
      { op: 'read', char: '5308' }, { op: 'read', char: '5311' }, { op: 'wait_disconnected', char: '' },
    ]);
    expect(first[0]).toEqual({ value: '01' });
    expect(first[1]).toMatchObject({ error: 'org.bluez.Error.Failed' });
    expect(first[2]).toEqual({ ok: true });
    expect(ins.record.of('linkLost')).toHaveLength(1);
    const again = await client(service.bus, address, [{ op: 'read', char: '5308' }]);
    expect(again).toEqual([{ value: '01' }]);
    expect(peer.errors).toEqual([]);
  });
});
