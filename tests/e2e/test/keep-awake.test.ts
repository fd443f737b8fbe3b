// Keep-awake through the real application: the page's "plugin:keep-awake|…" calls become the session's idle and
// suspend inhibit. The session is a private bus of the test's own with a stand-in for the session manager that
// records each inhibit, each release, and the application's leaving the bus.
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { waitFor } from '../src/webdriver.js';

const START_TIMEOUT_MS = 15_000;
const IDLE_AND_SUSPEND = 4 | 8;

// The session manager's inhibit interface as the desktop session offers it; one JSON line per event.
const SESSION_MANAGER = String.raw`
import json, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
holders = {}

def say(**event):
    print(json.dumps(event), flush=True)

class SessionManager(dbus.service.Object):
    next_cookie = 100

    @dbus.service.method('org.gnome.SessionManager', in_signature='susu', out_signature='u', sender_keyword='sender')
    def Inhibit(self, app_id, toplevel, reason, flags, sender=None):
        SessionManager.next_cookie += 1
        cookie = SessionManager.next_cookie
        holders[cookie] = sender
        say(op='inhibit', app=str(app_id), reason=str(reason), flags=int(flags), cookie=cookie, sender=str(sender))
        return dbus.UInt32(cookie)

    @dbus.service.method('org.gnome.SessionManager', in_signature='u', sender_keyword='sender')
    def Uninhibit(self, cookie, sender=None):
        holders.pop(int(cookie), None)
        say(op='uninhibit', cookie=int(cookie), sender=str(sender))

def owner_changed(name, old, new):
    if new == '' and name in holders.values():
        say(op='gone', sender=str(name))

bus.add_signal_receiver(owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus')
name = dbus.service.BusName('org.gnome.SessionManager', bus, do_not_queue=True)
SessionManager(bus, '/org/gnome/SessionManager')
say(op='ready')
GLib.MainLoop().run()
`;

interface SessionEvent {
  op: string;
  app?: string;
  reason?: string;
  flags?: number;
  cookie?: number;
  sender?: string;
}

function firstLine(child: ChildProcess, what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time`)), START_TIMEOUT_MS);
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with ${code}`));
    });
  });
}

/** A private session bus and the session manager on it. */
class Session {
  readonly events: SessionEvent[] = [];
  private constructor(
    private readonly daemon: ChildProcess,
    private readonly manager: ChildProcess,
    readonly address: string,
  ) {
    createInterface({ input: manager.stdout! }).on('line', (line) => this.events.push(JSON.parse(line) as SessionEvent));
  }

  static async start(): Promise<Session> {
    const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const address = (await firstLine(daemon, 'the session bus')).trim();
    const manager = spawn('/usr/bin/python3', ['-c', SESSION_MANAGER, address], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const ready = JSON.parse(await firstLine(manager, 'the session manager')) as SessionEvent;
      assert.equal(ready.op, 'ready');
    } catch (e) {
      manager.kill();
      daemon.kill();
      throw e;
    }
    return new Session(daemon, manager, address);
  }

  of(op: string): SessionEvent[] {
    return this.events.filter((e) => e.op === op);
  }

  stop(): void {
    this.manager.kill();
    this.daemon.kill();
  }
}

describe('keep-awake through the session', () => {
  const sandbox = new Sandbox();
  let session: Session;
  let app: App | undefined;

  before(async () => {
    session = await Session.start();
    app = await App.start(sandbox, { DBUS_SESSION_BUS_ADDRESS: session.address });
  });
  after(async () => {
    await app?.stop();
    session?.stop();
    sandbox.remove();
  });

  it('holds one inhibit of idle and suspend per tag and gives it back on release', async () => {
    const tag = { tag: 'sluice-acquisition' };
    assert.deepEqual(await app!.invoke('plugin:keep-awake|activate', tag), { value: null });
    await waitFor('the inhibit to reach the session', async () => (session.of('inhibit').length > 0 ? true : undefined));
    assert.deepEqual(await app!.invoke('plugin:keep-awake|activate', tag), { value: null });
    const [inhibit, ...more] = session.of('inhibit');
    assert.equal(more.length, 0, 'a tag held twice is one inhibit');
    assert.equal(inhibit!.app, 'com.sluice.app');
    assert.equal(inhibit!.flags, IDLE_AND_SUSPEND);
    assert.match(inhibit!.reason!, /sluice-acquisition/);

    assert.deepEqual(await app!.invoke('plugin:keep-awake|deactivate', tag), { value: null });
    await waitFor('the release to reach the session', async () =>
      session.of('uninhibit').some((e) => e.cookie === inhibit!.cookie) ? true : undefined,
    );
    // A tag that is not held: nothing to give back.
    assert.deepEqual(await app!.invoke('plugin:keep-awake|deactivate', { tag: 'sluice-fw-update' }), { value: null });
  });

  it('checks the tag before asking the session', async () => {
    const before = session.events.length;
    assert.deepEqual(await app!.invoke('plugin:keep-awake|activate', { tag: 'a b' }), {
      error: 'invalid args `tag` for command `activate`: Keep-awake tag must be 1 to 64 letters, digits, `-`, `_` or `.`.',
    });
    assert.deepEqual(await app!.invoke('plugin:keep-awake|activate', {}), {
      error: 'invalid args `tag` for command `activate`: command activate missing required key tag',
    });
    assert.deepEqual(await app!.invoke('plugin:keep-awake|release_all', {}), {
      error: 'Command plugin:keep-awake|release_all not allowed by ACL',
    });
    assert.equal(session.events.length, before);
  });

  it('leaves nothing held when the application ends', async () => {
    assert.deepEqual(await app!.invoke('plugin:keep-awake|activate', { tag: 'sluice-fw-update' }), { value: null });
    const held = await waitFor('the second inhibit', async () => session.of('inhibit')[1]);
    assert.match(held.reason!, /sluice-fw-update/);
    await app!.stop();
    app = undefined;
    // Released by the program on its way out, or dropped by the session when the program left the bus.
    await waitFor('the inhibit to end', async () =>
      session.events.some((e) => (e.op === 'uninhibit' && e.cookie === held.cookie) || (e.op === 'gone' && e.sender === held.sender))
        ? true
        : undefined,
    );
  });
});
