import { useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useTheme } from '@/theme';
import { useMapFactory } from './context';
import { ensureMapLayoutRules } from './layoutRules';
import type { MapStyleKey } from './styles';
import type { LatLon, LatLonBox, MapInit, MapView } from './types';

export interface MapViewOptions {
  style: MapStyleKey;
  interactive: boolean;
  /** the view the map starts at; read when the map is made, later changes do not move it */
  center: LatLon;
  zoom: number;
  /** the box the map starts fitted to, read when the map is made like `center` and `zoom` */
  bounds?: MapInit['bounds'];
  onClick?: (at: LatLon) => void;
}

export interface MapViewState {
  containerRef: React.RefObject<HTMLDivElement | null>;
  /** the map once its style has loaded (overlays go on from then), else null */
  view: MapView | null;
  /** the box that map was made fitted to, or null when it started at a centre */
  startBox: LatLonBox | null;
  /** the page offers no WebGL: the box says so instead of a map */
  unavailable: boolean;
  /** the base map could not be had: the map shows its overlays on a plain background */
  baseMissing: boolean;
}

/**
 * Owns one map in a box: makes it when first shown, makes it again when the style or the interactivity changes
 * or its graphics context was lost, and destroys it when the box goes away.
 */
export function useMapView(options: MapViewOptions): MapViewState {
  const factory = useMapFactory();
  const theme = useTheme();
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [made, setMade] = useState<{ view: MapView; startBox: LatLonBox | null } | null>(null);
  const [unavailable, setUnavailable] = useState(false);
  const [baseMissing, setBaseMissing] = useState(false);
  const [generation, setGeneration] = useState(0);
  const latest = useRef(options);
  latest.current = options;
  const background = useRef(theme.colors.surfaceAlt);
  background.current = theme.colors.surfaceAlt;

  const { style, interactive } = options;
  // Made as soon as the box is in the page, before the page around it is painted: the style and tiles load
  // while the rest of the screen is drawn.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    ensureMapLayoutRules(container.ownerDocument);
    let map: MapView | null = null;
    let gone = false;
    setBaseMissing(false);
    // The style may load before the factory has answered the map.
    let loadedEarly = false;
    const { center, zoom, bounds } = latest.current;
    const startBox = bounds?.box ?? null;
    // The owner's overlays go on in the style's own event, not a frame or more later.
    const show = (m: MapView) => flushSync(() => setMade({ view: m, startBox }));
    factory(
      { container, style, interactive, center, zoom, ...(bounds ? { bounds } : {}), fallbackBackground: background.current },
      {
        onStyleLoaded: () => {
          if (gone) return;
          if (map) show(map);
          else loadedEarly = true;
        },
        onBaseMissing: () => {
          if (!gone) setBaseMissing(true);
        },
        onClick: (at) => latest.current.onClick?.(at),
        onContextLost: () => {
          if (gone) return;
          gone = true;
          map?.destroy();
          map = null;
          setMade(null);
          setGeneration((g) => g + 1);
        },
      },
    ).then(
      (m) => {
        if (gone) {
          m.destroy();
          return;
        }
        map = m;
        if (loadedEarly) show(m);
      },
      () => {
        if (!gone) setUnavailable(true);
      },
    );
    return () => {
      gone = true;
      map?.destroy();
      map = null;
      setMade(null);
    };
  }, [factory, style, interactive, generation]);

  return { containerRef, view: made?.view ?? null, startBox: made?.startBox ?? null, unavailable, baseMissing };
}
