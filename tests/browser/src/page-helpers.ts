// What the tests look at inside the page, installed before the page's own scripts run. Kept as plain
// JavaScript text: functions handed to the page must not carry the helpers a TypeScript loader adds.
//
// window.__sluiceTest:
//   chart(root?)          the ECharts instance drawn inside `root` (a selector; the first chart by default),
//                         found through the React component that hosts it (the one holding a ref to an object
//                         with getOption), so the product needs no hook for tests
//   chartOption(root?)    that chart's current option (what ECharts has merged, not what was last passed)
//   xToClient(t, root?)   the page x of t seconds on the chart's x axis
//   watchText(selector, attribute?)   starts recording the distinct successive texts of the element (or of
//                         its attribute), read on every change of the page, so that a text shown for a moment
//                         is kept even when the test looks later (the mode pill, a dialog's title)
//   watched(selector)     the texts recorded so far
//   dbImage()             the database image that the page keeps in IndexedDB, as base64 (null when none)
//   frames.start() / frames.stop()   requestAnimationFrame intervals between the two calls, ms
//   frames.scroll(selector, step, ms) scrolls the element by `step` pixels at every animation frame for `ms`,
//                         from inside the page (no round trip to the driver between steps): the frame intervals
//                         and the most maps' canvases seen on the page at once
export const PAGE_HELPERS = String.raw`
(() => {
  const fiberOf = (el) => {
    const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    return key ? el[key] : null;
  };
  const chartIn = (fiber) => {
    for (let f = fiber; f; f = f.return) {
      for (let h = f.memoizedState; h && typeof h === 'object' && 'next' in h; h = h.next) {
        const v = h.memoizedState;
        if (v && typeof v === 'object' && v.current && typeof v.current.getOption === 'function') return v.current;
      }
    }
    return null;
  };
  const chartEl = (root) => {
    const scope = root ? document.querySelector(root) : document;
    return scope ? scope.querySelector('[data-chart]') : null;
  };
  const watches = new Map();
  const api = {
    chart(root) {
      const el = chartEl(root);
      if (!el) return null;
      return chartIn(fiberOf(el));
    },
    chartOption(root) {
      const c = api.chart(root);
      return c ? JSON.parse(JSON.stringify(c.getOption())) : null;
    },
    xToClient(t, root) {
      const el = chartEl(root);
      const c = api.chart(root);
      if (!el || !c) return null;
      return el.getBoundingClientRect().left + Number(c.convertToPixel({ xAxisIndex: 0 }, t));
    },
    watchText(selector, attribute) {
      watches.get(selector)?.observer.disconnect();
      const seen = [];
      const read = () => {
        const el = document.querySelector(selector);
        const text = !el ? null : attribute ? el.getAttribute(attribute) : el.textContent;
        if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
      };
      const observer = new MutationObserver(read);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: !!attribute });
      read();
      watches.set(selector, { seen, observer });
    },
    watched(selector) {
      const w = watches.get(selector);
      return w ? w.seen.slice() : [];
    },
    dbImage() {
      return new Promise((resolve, reject) => {
        const open = indexedDB.open('sluice-sqljs');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains('db')) { db.close(); resolve(null); return; }
          const get = db.transaction('db', 'readonly').objectStore('db').get('data');
          get.onerror = () => { db.close(); reject(get.error); };
          get.onsuccess = async () => {
            db.close();
            const v = get.result;
            if (v == null) { resolve(null); return; }
            // The image is stored as a Blob (earlier versions: as a byte array).
            const bytes = v instanceof Blob ? new Uint8Array(await v.arrayBuffer()) : v instanceof Uint8Array ? v : new Uint8Array(v.buffer ? v.buffer : v);
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            resolve(btoa(text));
          };
        };
      });
    },
    frames: {
      intervals: [],
      running: false,
      start() {
        const self = api.frames;
        self.intervals = [];
        self.running = true;
        let last = null;
        const tick = (now) => {
          if (!self.running) return;
          if (last !== null) self.intervals.push(now - last);
          last = now;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      },
      stop() {
        api.frames.running = false;
        return api.frames.intervals.slice();
      },
      scroll(selector, step, ms) {
        const el = document.querySelector(selector);
        return new Promise((resolve, reject) => {
          if (!el) { reject(new Error('nothing to scroll at ' + selector)); return; }
          const intervals = [];
          let peakMaps = 0;
          let last = null;
          let end = null;
          const tick = (now) => {
            if (last !== null) intervals.push(now - last);
            last = now;
            end ??= now + ms;
            peakMaps = Math.max(peakMaps, document.querySelectorAll('canvas.maplibregl-canvas').length);
            if (now >= end) { resolve({ intervals, peakMaps }); return; }
            el.scrollBy(0, step);
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
      },
    },
  };
  window.__sluiceTest = api;
})();
`;
