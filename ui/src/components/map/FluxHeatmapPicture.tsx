// A picture of a FluxHeatmap that nobody pans or zooms (the campaign cards): drawn by the page's shared map
// once the box is in view and its list rests, and drawn again only when what it shows changes.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { surfaceArea, type SurfaceMethod } from '@/lib/campaign';
import { useInViewAtRest, useMapPictures, type MapStyleKey } from '@/lib/map';
import { useTheme } from '@/theme';
import type { FluxHeatmapProps } from './FluxHeatmap';
import { drawFluxOverlays, FLUX_FIT_PADDING, fluxSurface, useStableMeasurements } from './fluxOverlays';
import { MapFrame } from './MapFrame';

export interface FluxHeatmapPictureProps {
  points: FluxHeatmapProps['points'];
  mapStyle?: MapStyleKey;
  showPoints?: boolean;
  method?: SurfaceMethod;
  style?: CSSProperties;
}

const FILL = { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block' };

interface Drawn {
  image: HTMLCanvasElement;
  baseMissing: boolean;
  /** what the picture shows */
  of: unknown;
}

export function FluxHeatmapPicture({ points, mapStyle = 'terrain', showPoints = true, method = 'idw', style }: FluxHeatmapPictureProps) {
  const theme = useTheme();
  const pictures = useMapPictures();
  const boxRef = useRef<HTMLDivElement>(null);
  const atRest = useInViewAtRest(boxRef);
  const stablePoints = useStableMeasurements(points);
  const area = useMemo(() => surfaceArea(stablePoints), [stablePoints]);
  const background = theme.colors.surfaceAlt;
  // The surface itself is computed only when the picture's turn comes: most cards of a long list wait long
  // for theirs, or never get it.
  const wanted = useMemo(() => ({ stablePoints, area, method, showPoints, mapStyle, background }), [stablePoints, area, method, showPoints, mapStyle, background]);
  const [drawn, setDrawn] = useState<Drawn | null>(null);
  const [unavailable, setUnavailable] = useState(false);
  const slot = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const copy = drawn?.image;
    const into = slot.current;
    if (!copy || !into) return;
    Object.assign(copy.style, FILL);
    into.replaceChildren(copy);
    // The copy shows at once; an image of it takes its place once encoded, off the drawing of the page: a
    // page of many canvases scrolls slowly where each is a layer of its own to composite.
    let url: string | null = null;
    let gone = false;
    copy.toBlob((blob) => {
      if (gone || !blob) return;
      url = URL.createObjectURL(blob);
      const image = new Image();
      image.alt = '';
      Object.assign(image.style, FILL);
      image.src = url;
      image.decode().then(
        () => {
          if (!gone) into.replaceChildren(image);
        },
        () => undefined,
      );
    });
    return () => {
      gone = true;
      if (url) URL.revokeObjectURL(url);
    };
  }, [drawn]);

  useEffect(() => {
    const box = boxRef.current;
    const { area } = wanted;
    if (!atRest || !box || !area || unavailable || drawn?.of === wanted) return;
    const { width, height } = box.getBoundingClientRect();
    // Withdrawn when the box leaves the view at rest or goes: a picture not yet drawn is then not drawn at all.
    return pictures.request({
      style: wanted.mapStyle,
      width,
      height,
      box: area,
      padding: FLUX_FIT_PADDING,
      fallbackBackground: wanted.background,
      overlay: (picture) => drawFluxOverlays(picture, fluxSurface(wanted.stablePoints, wanted.method, false), wanted.stablePoints, wanted.showPoints),
      done: (result) => {
        if (result.kind === 'picture') setDrawn({ image: result.image, baseMissing: result.baseMissing, of: wanted });
        else if (result.kind === 'unavailable') setUnavailable(true);
        // Not drawn in time: the box keeps what it shows, and asks again when it next comes into view.
      },
    });
  }, [atRest, wanted, drawn, unavailable, pictures]);

  return (
    <MapFrame
      boxRef={boxRef}
      unavailable={unavailable}
      baseMissing={drawn?.baseMissing ?? false}
      style={{ position: 'absolute', inset: 0, pointerEvents: 'none', ...style }}
      testId="flux-heatmap"
    >
      <div ref={slot} data-testid="map-picture" style={{ position: 'absolute', inset: 0 }} />
    </MapFrame>
  );
}
