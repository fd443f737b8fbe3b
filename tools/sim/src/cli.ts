// Starts a simulated network instrument by hand: `npx tsx src/cli.ts [--port 8083] [--profile tarn-0.7.3]`.
// It listens on loopback only; stop it with Ctrl-C.
import { SystemClock } from './clock.js';
import { NetworkInstrumentServer } from './adapters/websocket.js';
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
const ins = new Instrument(namedProfile(profileName), new SystemClock());
const server = new NetworkInstrumentServer(ins, { port });
const actual = await server.start();
console.log(`network instrument ${profileName} (firmware ${ins.fw}) on ws://127.0.0.1:${actual}`);
const stop = async () => { await server.close(); ins.shutdown(); process.exit(0); };
process.on('SIGINT', () => void stop());
process.on('SIGTERM', () => void stop());
