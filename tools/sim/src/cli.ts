// Starts simulated peers by hand: `npx tsx src/cli.ts [--port 8083] [--profile tarn-0.7.3]` is a network
// instrument on loopback; stop it with Ctrl-C. `--firmware-port N` adds the firmware server.
// With `--ble` it starts a Bluetooth instrument with a chamber on a private D-Bus bus instead and prints the
// address to give the application as DBUS_SYSTEM_BUS_ADDRESS. `--handheld` adds a Garmin handheld there, not paired
// (it pairs by passkey 012345), named by `--handheld-name` ("eTrex SE") and serving `--points` track points (2000);
// `--glo` adds a GLO receiver (paired, serial port).
// `--all` starts everything at once: the network instrument, the firmware server, and on the private bus the
// instrument, the chamber, a GLO and a handheld; the bus address is its last line.
// `--until-stdin-ends` also stops the peers when standard input ends (a launcher that dies takes them along).
import { BluezPeripheral, startBluezService } from './adapters/bluez.js';
import { Chamber, makeChamberProfile } from './chamber.js';
import { SystemClock } from './clock.js';
import { NetworkInstrumentServer } from './adapters/websocket.js';
import { FirmwareServer } from './firmware-server.js';
import { GloReceiver } from './glo/glo.js';
import { Handheld } from './handheld/handheld.js';
import { Instrument } from './instrument/instrument.js';
import { PROFILES, namedProfile } from './instrument/profile.js';

const GLO_ADDRESS = '00:1A:7D:DA:71:01';

function arg(name: string, fallback: string): string {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1]! : fallback;
}
const flag = (name: string): boolean => process.argv.includes(`--${name}`);

function fail(message: string): never {
  console.error(message);
  process.exit(2);
}

const all = flag('all');
const port = Number(arg('port', all ? '0' : '8083'));
const profileName = arg('profile', 'tarn-0.9.0');
const points = Number(arg('points', '2000'));
if (!PROFILES[profileName]) fail(`unknown profile ${profileName}; known: ${Object.keys(PROFILES).join(', ')}`);
if (!Number.isInteger(port) || port < 0 || port > 65535) fail(`bad port ${arg('port', '')}`);
if (!Number.isInteger(points) || points < 0) fail(`bad point count ${arg('points', '')}`);
const ble = all || flag('ble');
if ((flag('handheld') || flag('glo')) && !ble) fail('--handheld and --glo go with --ble (they live on the private bus)');

const clock = new SystemClock();
/** How each started peer stops, in the order started; stopped the other way round. */
const stops: (() => Promise<void>)[] = [];

// `--firmware-port N` also serves one firmware release: the instrument's next version, tarn 0.9.1 (256 KiB).
async function startFirmwareServer(): Promise<void> {
  const fwServer = new FirmwareServer().offer('tarn', { version: '0.9.1', size: 256 * 1024 });
  const fwPort = await fwServer.start(Number(arg('firmware-port', '0')));
  stops.push(() => fwServer.close());
  console.log(`firmware server on http://127.0.0.1:${fwPort}`);
}

async function startNetworkInstrument(): Promise<void> {
  const ins = new Instrument(namedProfile(profileName), clock);
  const server = new NetworkInstrumentServer(ins, { port });
  const actual = await server.start();
  stops.push(async () => { await server.close(); ins.shutdown(); });
  console.log(`network instrument ${profileName} (firmware ${ins.fw}) on ws://127.0.0.1:${actual}`);
}

async function startBluetoothPeers(): Promise<string> {
  const ins = new Instrument(namedProfile(profileName), clock);
  const chamber = new Chamber(makeChamberProfile(), clock);
  const service = await startBluezService();
  const peers: BluezPeripheral[] = [];
  let handheld: Handheld | null = null;
  let glo: GloReceiver | null = null;
  stops.push(async () => {
    for (const p of peers) {
      await p.close();
      for (const e of p.errors) console.error(`${p.peripheral.address}: ${e}`);
    }
    if (glo) {
      await glo.close();
      for (const e of glo.errors) console.error(`${glo.address}: ${e}`);
    }
    for (const e of handheld?.errors ?? []) console.error(`${handheld!.address} protocol: ${e}`);
    ins.shutdown(); chamber.shutdown();
    await service.stop();
  });
  peers.push(await BluezPeripheral.attach(service.control, ins), await BluezPeripheral.attach(service.control, chamber));
  console.log(`Bluetooth instrument ${profileName} (firmware ${ins.fw}) at ${ins.address} and chamber at ${chamber.address}`);
  if (all || flag('handheld')) {
    handheld = new Handheld(clock, { name: arg('handheld-name', 'eTrex SE'), points });
    peers.push(await BluezPeripheral.attach(service.control, handheld, { paired: false, pairing: 'passkey' }));
    console.log(`handheld "${handheld.name}" at ${handheld.address} with ${points} track points (passkey 012345)`);
  }
  if (all || flag('glo')) {
    glo = await GloReceiver.attach(service.control, GLO_ADDRESS);
    console.log(`GLO receiver at ${GLO_ADDRESS} (paired)`);
  }
  return service.bus;
}

let stopping = false;
async function stop(code = 0): Promise<void> {
  if (stopping) return;
  stopping = true;
  for (const s of stops.reverse()) {
    try {
      await s();
    } catch (e) {
      console.error(`stopping a peer: ${(e as Error).message}`);
    }
  }
  process.exit(code);
}
process.on('SIGINT', () => void stop());
process.on('SIGTERM', () => void stop());
if (flag('until-stdin-ends')) {
  process.stdin.on('end', () => void stop());
  process.stdin.resume();
}

try {
  if (all || flag('firmware-port')) await startFirmwareServer();
  if (all || !ble) await startNetworkInstrument();
  if (ble) console.log(`DBUS_SYSTEM_BUS_ADDRESS=${await startBluetoothPeers()}`);
} catch (e) {
  console.error(`the peers did not start: ${(e as Error).message}`);
  await stop(1);
}
