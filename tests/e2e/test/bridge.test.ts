// What a hostile script of the page can do to the bridge in the real application: nothing that reads the bridge's
// token, changes what goes out or leaves the host unable to answer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';

describe('the bridge under a hostile page', () => {
  const sandbox = new Sandbox();
  let app: App;

  before(async () => {
    app = await App.start(sandbox);
  });
  after(async () => {
    await app?.stop();
    sandbox.remove();
  });

  it('sends the whole envelope and keeps its token unread when the page tampers with JSON and Object.prototype', async () => {
    const outcome = await app.session.settle(
      `const seen = [];
       const note = (value) => { if (value && typeof value === 'object' && 'token' in value) seen.push(String(value.token)); };
       const stringify = JSON.stringify;
       Object.prototype.toJSON = function () { note(this); return this; };
       Object.defineProperty(Object.prototype, 'args', { configurable: true, set(v) { note(this); } });
       Object.defineProperty(Object.prototype, 'cmd', { configurable: true, set(v) { note(this); } });
       JSON.stringify = function (value) { note(value); return stringify.apply(this, arguments); };
       try {
         const answer = await window.__SLUICE_INTERNALS__.invoke('ping', { msg: 'sealed' });
         return { answer, seen };
       } finally {
         delete Object.prototype.toJSON;
         delete Object.prototype.args;
         delete Object.prototype.cmd;
         JSON.stringify = stringify;
       }`,
    );
    assert.deepEqual(outcome, { value: { answer: 'pong: sealed', seen: [] } });
  });

  it('answers a lone surrogate with an argument error of the command', async () => {
    assert.deepEqual(await app.invoke('ping', { msg: 'before \ud800 after' }), {
      error: 'invalid args `msg` for command `ping`: a string holds a lone surrogate, which is not Unicode text',
    });
    assert.deepEqual(await app.invoke('ping', { msg: 'pair \ud83d\ude00' }), { value: 'pong: pair \ud83d\ude00' });
  });

  it('answers payloads nested deeper than the host reads with an error text and keeps answering', async () => {
    const outcome = await app.session.settle(
      `const internals = window.__SLUICE_INTERNALS__;
       const deep = (levels) => { let value = []; for (let i = 1; i < levels; i++) value = [value]; return value; };
       const text = async (call) => { try { return 'value: ' + JSON.stringify(await call); } catch (e) { return 'error: ' + e; } };
       return {
         // As deep as the page's own JSON writer goes: the host refuses it when it reads the message.
         emit: await text(internals.invoke('plugin:event|emit', { event: 'deep', payload: deep(20000) })),
         ping: await text(internals.invoke('ping', { msg: 'x', deep: deep(257) })),
         atLimit: await text(internals.invoke('ping', { msg: 'x', deep: deep(255) })),
         // Deeper than the page can write: the call fails in the page with its own text.
         million: await text(internals.invoke('ping', { msg: 'x', deep: deep(1000000) })),
         after: await text(internals.invoke('ping', { msg: 'after' })),
       };`,
    );
    assert.deepEqual(outcome, {
      value: {
        emit: 'error: invalid args `payload` for command `emit`: arrays and objects nest deeper than 256 levels',
        ping: 'error: invalid args `deep` for command `ping`: arrays and objects nest deeper than 256 levels',
        atLimit: 'value: "pong: x"',
        million: 'error: Maximum call stack size exceeded.',
        after: 'value: "pong: after"',
      },
    });
  });
});
