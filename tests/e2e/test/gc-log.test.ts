// The reader of JavaScriptCore's collection log, on lines as the web process wrote them (shortened): two heaps
// interleaved, a collection logged over several lines and one on a single line, noise between them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { GcLog, heapLine } from '../src/gc-log.js';

const PAGE = '0x7fc2234000c0';
const WORKER = '0x7fc2241e90c0';
const LOG = [
  `[GC<${PAGE}>: starting 0.076000ms]`,
  `[GC<${PAGE}>: START M 6936kb => EdenCollection, ca=10461.500000kb h=38690.565430kb a=0kb hf=0.000 mu=0.700 v=0kb (C:0 M:0) o=0 b=0 i#1:N<CsMsrShDMsm(0)> tp=0.300000ms 519+0 p=6.785000ms (max 6.785000)...]`,
  `[GC<${WORKER}>: starting 9.527000ms]`,
  `[GC<${PAGE}>: M a=0kb hf=0.000 mu=0.700 v=4602kb (C:571 M:0) o=5 b=0 i#2:N<WsOJw> tp=2.031000ms 0+0 v=4613kb o=6 b=0 i#3:P<WsOJwMsrShCsDMsm(0)CbDomo> => 10004kb, p=20.804000ms (max 20.804000), cycle 44.730000ms END]`,
  'GC END!',
  `[GC<${PAGE}>: finalize 1.385000ms]`,
  'Requesting GC because bytes allocated this cycle: 23632014 exceed bytes allowed: 4194304',
  `[GC<${WORKER}>: START M 23779kb => EdenCollection, ca=2078.138672kb h=11539.069336kb a=0kb hf=0.000 mu=0.700 v=0kb o=0 b=0 i#1:N<CsMsrShDMsm(0)> tp=0.300000ms 45+2029 p=11.803000ms (max 86.009000)...]`,
  `[GC<${WORKER}>: M a=42kb hf=0.004 mu=0.697 v=700kb (C:432 M:0) o=3 b=0 i#4:P<Msm(0)Cs> tp=0.300000ms 7+0 v=700kb o=3 b=0 i#5:P<CsMsm(0)MsrShDCbDomoWsOJw> => 44887kb, p=4.968000ms (max 20.804000), cycle 29.795000ms END]`,
  'GC END!',
  `[GC<${PAGE}>: START M 13055kb => FullCollection, ca=3205.250000kb h=45946.433594kb a=0kb hf=0.000 mu=0.700 v=0kb o=0 b=1453 i#1:N<CsMsrShDMsm(0)> tp=0.300000ms 118+0 v=5319kb o=7 b=1453 i#3:P<WsOJwMsrShCsDMsm(0)CbDomo> => 12612kb, p=33.955000ms (max 33.955000), cycle 33.898000ms END]`,
  `[GC<${PAGE}>: finalize 5.019000ms]`,
  `[GC<${PAGE}>: START M 17005kb => EdenCollection, ca=3903.250000kb h=52793.599609kb a=0kb hf=0.000 mu=0.700 v=0kb o=7 b=1117 i#1:N<CsMsrShDMsm(1117)> tp=0.300000ms 2+0 p=2.249000ms (max 33.955000)...]`,
  `[GC<${PAGE}>: M a=0kb hf=0.000 mu=0.700 v=131kb (C:71 M:0) o=7 b=0 i#2:N<WsOJw> tp=0.322200ms 2+0 p=2.249000ms (max 33.955000)...]`,
  `[GC<${PAGE}>: M a=0kb hf=0.000 mu=0.700 v=131kb (C:71 M:0) o=7 b=0 i#3:P<WsJwOMsm(0)ShMsrCsDCbDomo> => 13173kb, p=3.501000ms (max 33.955000), cycle 13.030000ms END]`,
  'GC END!',
  '',
].join('\n');

describe('the collection log of the web process', () => {
  it('counts each heap’s collections by kind, what was allocated between them and what each one left', () => {
    // Fed whole, and in pieces that cut lines anywhere.
    for (const size of [LOG.length, 37, 1]) {
      const log = new GcLog();
      for (let i = 0; i < LOG.length; i += size) log.feed(LOG.slice(i, i + size));
      // Allocated: 10461.5 + 3205.25 + 3903.25 as each start counts it (not the capacity the start line shows).
      // The full one began with 10004 + 3205.25 and left 12612: it freed something.
      assert.deepEqual(
        log.main(),
        { heap: PAGE, full: 1, eden: 2, allocatedKb: 17570, afterKb: 13173, afterFullKb: 12612, fullFreedNothing: 0 },
        `pieces of ${size}`,
      );
    }
  });

  it('counts a full collection that ends with more than the heap held at its start as one that freed nothing', () => {
    const log = new GcLog();
    log.feed(
      [
        `[GC<${PAGE}>: START M 9000kb => EdenCollection, ca=8000.000000kb h=100.0kb a=0kb tp=0.3ms 2+0 p=2.2ms (max 2.2) => 10004kb, p=3.5ms (max 3.5), cycle 13.0ms END]`,
        // 10004 + 100 at the start, 12612 after: the heap grew while the collection marked.
        `[GC<${PAGE}>: START M 12000kb => FullCollection, ca=100.000000kb h=100.0kb a=0kb tp=0.3ms 2+0 p=2.2ms (max 2.2)...]`,
        `[GC<${PAGE}>: M a=0kb v=131kb i#3:P<Ws> => 12612kb, p=3.5ms (max 3.5), cycle 13.0ms END]`,
        '',
      ].join('\n'),
    );
    assert.equal(log.main()?.fullFreedNothing, 1);
    assert.match(heapLine(log.main()), /, 1 full freeing nothing$/);
    // The first collection seen tells nothing of what the heap held before it (the log may have begun late).
    const late = new GcLog();
    late.feed(`[GC<${PAGE}>: START M 12000kb => FullCollection, ca=100.000000kb h=100.0kb a=0kb tp=0.3ms 2+0 p=2.2ms (max 2.2) => 12612kb, p=3.5ms (max 3.5), cycle 13.0ms END]\n`);
    assert.equal(late.main()?.fullFreedNothing, 0);
  });

  it('puts together a collection whose pieces other output split onto lines of their own', () => {
    const log = new GcLog();
    log.feed(
      [
        `[GC<${WORKER}>: START M 23779kb => EdenCollection, `,
        '** (WebKitWebProcess:13314): WARNING **: 13:04:07.374: Can\'t connect to a11y bus',
        'ca=2000.500000kb h=37165.495117kb a=0kb hf=0.000 mu=0.700 v=0kb o=0 b=0 i#1:N<CsMsrShDMsm(0)> tp=0.300000ms 538+0 p=6.194000ms (max 6.194000)...]',
        `[GC<${WORKER}>: M a=42kb hf=0.004 mu=0.697 v=700kb o=3 b=0 i#5:P<CsMsm(0)MsrShDCbDomoWsOJw> [GC<${PAGE}>: finalize 1.271000ms]`,
        '=> 44893kb, p=9.926000ms (max 9.926000), cycle 16.102000ms END]',
        '',
      ].join('\n'),
    );
    assert.deepEqual(log.main(), {
      heap: WORKER, full: 0, eden: 1, allocatedKb: 2000.5, afterKb: 44893, afterFullKb: null, fullFreedNothing: 0,
    });
  });

  it('leaves a collection that has not ended yet uncounted, and ignores an outcome without a start', () => {
    const log = new GcLog();
    log.feed(`[GC<${PAGE}>: M a=0kb v=131kb i#3:P<Ws> => 9000kb, p=3.5ms (max 3.5), cycle 13.0ms END]\n`);
    log.feed(`[GC<${PAGE}>: START M 17005kb => FullCollection, ca=3903.5kb h=52793.5kb a=0kb tp=0.3ms 2+0 p=2.2ms (max 33.9)...]\n`);
    assert.deepEqual(log.main(), { heap: PAGE, full: 0, eden: 0, allocatedKb: 0, afterKb: null, afterFullKb: null, fullFreedNothing: 0 });
  });

  it('says so before any collection', () => {
    assert.equal(new GcLog().main(), null);
    assert.equal(heapLine(null), 'JS heap: no collection yet');
    assert.equal(
      heapLine({ heap: PAGE, full: 1, eden: 2, allocatedKb: 7444, afterKb: 13173, afterFullKb: 12612, fullFreedNothing: 0 }),
      'JS heap: 1 full and 2 eden collections, 7.3 MB allocated, 12.9 MB after the latest, 12.3 MB after the latest full',
    );
  });
});
