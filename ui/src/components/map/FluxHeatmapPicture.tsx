// A picture of a FluxHeatmap that nobody pans or zooms (the campaign cards): drawn by the page's shared map
// once the box is in view and its list rests, at the box's size, and drawn again only when what it shows or that
// size changes.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { surfaceArea, type SurfaceMethod } from '@/lib/campaign';
import { useInViewAtRest, useMapPictures, useSizeAtRest, type MapStyleKey } from '@/lib/map';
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

// A picture of another size (the box resized, its new one not drawn yet) is cropped to the box, not stretched.
const FILL = { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block', objectFit: 'cover' };

interface Shown {
  image: HTMLCanvasElement;
  baseMissing: boolean;
}

export function FluxHeatmapPicture({ points, mapStyle = 'terrain', showPoints = true, method = 'idw', style }: FluxHeatmapPictureProps) {
  const theme = useTheme();
  const pictures = useMapPictures();
  const boxRef = useRef<HTMLDivElement>(null);
  const atRest = useInViewAtRest(boxRef);
  const size = useSizeAtRest(boxRef);
  const stablePoints = useStableMeasurements(points);
  const area = useMemo(() => surfaceArea(stablePoints), [stablePoints]);
  const background = theme.colors.surfaceAlt;
  // The surface itself is computed only when the picture's turn comes: most cards of a long list wait long
  // for theirs, or never get it.
  const width = size?.width ?? 0;
  const height = size?.height ?? 0;
  const wanted = useMemo(
    () => ({ stablePoints, area, method, showPoints, mapStyle, background, width, height }),
    [stablePoints, area, method, showPoints, mapStyle, background, width, height],
  );
  // What the box shows: a first picture while the base's tiles are still coming, then the whole one.
  const [shown, setShown] = useState<Shown | null>(null);
  // What the whole picture shown was drawn for: nothing more is asked while it still holds.
  const [drawnFor, setDrawnFor] = useState<unknown>(null);
  const [unavailable, setUnavailable] = useState(false);
  const slot = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const copy = shown?.image;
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
  }, [shown]);

  useEffect(() => {
    const { area } = wanted;
    if (!atRest || !size || !area || unavailable || drawnFor === wanted) return;
    // Withdrawn when the box leaves the view at rest, changes size or goes: a picture not yet drawn is then not
    // drawn at all.
    return pictures.request({
      style: wanted.mapStyle,
      width: wanted.width,
      height: wanted.height,
      box: area,
      padding: FLUX_FIT_PADDING,
      fallbackBackground: wanted.background,
      overlay: (picture) => drawFluxOverlays(picture, fluxSurface(wanted.stablePoints, wanted.method, false), wanted.stablePoints, wanted.showPoints),
      partial: (result) => setShown({ image: result.image, baseMissing: result.baseMissing }),
      done: (result) => {
        if (result.kind === 'picture') {
          setShown({ image: result.image, baseMissing: result.baseMissing });
          setDrawnFor(wanted);
        } else if (result.kind === 'unavailable') setUnavailable(true);
        // Not drawn whole in time: the box keeps what it shows, and asks again when it next comes into view.
      },
    });
  }, [atRest, size, wanted, drawnFor, unavailable, pictures]);

  return (
    <MapFrame
      boxRef={boxRef}
      unavailable={unavailable}
      baseMissing={shown?.baseMissing ?? false}
      style={{ position: 'absolute', inset: 0, pointerEvents: 'none', ...style }}
      testId="flux-heatmap"
    >
      <div ref={slot} data-testid="map-picture" style={{ position: 'absolute', inset: 0 }} />
    </MapFrame>
  );
}
