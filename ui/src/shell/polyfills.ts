// Page polyfills installed before anything renders.

/** A stand-in screen orientation for pages whose screen object has none (the desktop web view has one). */
export function installOrientationPolyfill(win: Window = window) {
  const screen = win.screen as Screen & { orientation?: ScreenOrientation };
  if (!screen || screen.orientation) return;
  // Without media queries the page counts as portrait.
  const landscape = typeof win.matchMedia === 'function' && !win.matchMedia('(orientation: portrait)').matches;
  const orientation = {
    type: landscape ? 'landscape-primary' : 'portrait-primary',
    angle: 0,
    onchange: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  };
  Object.defineProperty(screen, 'orientation', { value: orientation, configurable: true });
}

export function installPolyfills() {
  installOrientationPolyfill();
}
