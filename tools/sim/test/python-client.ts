// The python3-dbus clients of the BlueZ adapter tests: a common head (the private bus, the plan, the device's
// object path, bounded waits) and the runner that prints the client's last line as JSON.
import { execFile } from 'node:child_process';
import { PYTHON } from '../src/adapters/bluez.js';

export const PY_HEAD = String.raw`
import json, sys, time
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
plan = json.loads(sys.argv[2])
ctx = GLib.MainContext.default()
OM, PROPS = "org.freedesktop.DBus.ObjectManager", "org.freedesktop.DBus.Properties"
dev_path = "/org/bluez/hci0/dev_" + plan["address"].replace(":", "_")

def objects():
    return bus.get_object("org.bluez", "/").GetManagedObjects(dbus_interface=OM)

def until(cond, seconds, what):
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        ctx.iteration(False)
        time.sleep(0.005)
`;

/** Runs a client (PY_HEAD and its own body) on the bus with the plan; answers its last output line, parsed. */
export function runPython<T>(body: string, bus: string, plan: unknown): Promise<T> {
  return new Promise((resolve, reject) => {
    execFile(PYTHON, ['-c', PY_HEAD + body, bus, JSON.stringify(plan)], { timeout: 30_000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`client failed: ${err.message}\n${stderr}`));
      else resolve(JSON.parse(stdout.trim().split('\n').pop()!) as T);
    });
  });
}
