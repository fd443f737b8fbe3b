// Starts a simulated network instrument by hand: `npx tsx src/cli.ts [--port 8083] [--profile tarn-0.7.3]`.
// It listens on loopback only; stop it with Ctrl-C. `--firmware-port N` adds the firmware server.
// With `--ble` it starts a Bluetooth instrument with a chamber on a private D-Bus bus instead and prints the
// address to give the application as DBUS_SYSTEM_BUS_ADDRESS. `--handheld` adds a Garmin handheld there, not paired
// (it pairs by passkey 012345), named by `--handheld-name` ("eTrex SE") and serving `--points` track points (2000).
import { BluezPeripheral, startBluezService } from './adapters/bluez.js';
import { Chamber, makeChamberProfile } from './chamber.js';
import { SystemClock } from './clock.js';
import { NetworkInstrumentServer } from './adapters/websocket.js';
import { FirmwareServer } from './firmware-server.js';
import { Handheld } from './handheld/handheld.js';
import { Instrument } from './instrument/instrument.js';
import { PROFILES, namedProfile } from './instrument/profile.js';

function arg(name: string, fallback: string): string {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1]! : fallback;
}

const port = Number(arg('port', '8083'));
const profileName = arg('profile', 'tarn-0.9.0');
if (!PROFILES[profileName]) {
  console.error(`unknown profile ${profileName}; known: ${Object.keys(PROFILES).join(', ')}`);
  process.exit(2);
}
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`bad port ${arg('port', '')}`);
  process.exit(2);
}
// `--firmware-port N` also serves one firmware release: the instrument's next version, tarn 0.9.1 (256 KiB).
if (process.argv.includes('--firmware-port')) {
  const fwServer = new FirmwareServer().offer('tarn', { version: '0.9.1', size: 256 * 1024 });
  const fwPort = await fwServer.start(Number(arg('firmware-port', '0')));
  console.log(`firmware server on http://127.0.0.1:${fwPort}`);
}
if (process.argv.includes('--handheld') && !process.argv.includes('--ble')) {
  console.error('--handheld goes with --ble (the handheld lives on the private bus)');
  process.exit(2);
}
if (process.argv.includes('--ble')) {
  const clock = new SystemClock();
  const ins = new Instrument(namedProfile(profileName), clock);
  const chamber = new Chamber(makeChamberProfile(), clock);
  const service = await startBluezService();
  const peers = [await BluezPeripheral.attach(service.control, ins), await BluezPeripheral.attach(service.control, chamber)];
  console.log(`Bluetooth instrument ${profileName} (firmware ${ins.fw}) at ${ins.address} and chamber at ${chamber.address}`);
  let handheld: Handheld | null = null;
  if (process.argv.includes('--handheld')) {
    const points = Number(arg('points', '2000'));
    if (!Number.isInteger(points) || points < 0) {
      console.error(`bad point count ${arg('points', '')}`);
      process.exit(2);
    }
    handheld = new Handheld(clock, { name: arg('handheld-name', 'eTrex SE'), points });
    peers.push(await BluezPeripheral.attach(service.control, handheld, { paired: false, pairing: 'passkey' }));
    console.log(`handheld "${handheld.name}" at ${handheld.address} with ${points} track points (passkey 012345)`);
  }
  console.log(`DBUS_SYSTEM_BUS_ADDRESS=${service.bus}`);
  const stop = async () => {
    for (const p of peers) {
      await p.close();
      for (const e of p.errors) console.error(`${p.peripheral.address}: ${e}`);
    }
    for (const e of handheld?.errors ?? []) console.error(`${handheld!.address} protocol: ${e}`);
    ins.shutdown(); chamber.shutdown();
    await service.stop();
    process.exit(0);
  };
  process.on('SIGINT', () => void stop());
  process.on('SIGTERM', () => void stop());
} else {
  const ins = new Instrument(namedProfile(profileName), new SystemClock());
  const server = new NetworkInstrumentServer(ins, { port });
  const actual = await server.start();
  console.log(`network instrument ${profileName} (firmware ${ins.fw}) on ws://127.0.0.1:${actual}`);
  const stop = async () => { await server.close(); ins.shutdown(); process.exit(0); };
  process.on('SIGINT', () => void stop());
  process.on('SIGTERM', () => void stop());
}
