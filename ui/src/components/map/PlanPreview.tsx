// The plan card of the New campaign wizard: the plan's area and points on a base map; a click places its centre.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '@/components/Icon';
import { isPlanPlaced, type BoundingBox } from '@/lib/campaign';
import { boxPolygon, DEFAULT_VIEW, EMPTY_COLLECTION, pointFeatures, useMapView, type MapStyleKey } from '@/lib/map';
import { usePositionRequest } from '@/lib/geo/positionRequest';
import type { PlanPoint } from '@/lib/types';
import { useTheme } from '@/theme';
import { MapFrame } from './MapFrame';
import { MapBanner, MapIconButton, StyleSwitch } from './MapControls';

export interface PlanPreviewProps {
  points: readonly PlanPoint[];
  bbox: BoundingBox | null;
  centerLat: number;
  centerLon: number;
  onCenterChange: (lat: number, lon: number) => void;
}

const AREA = 'plan-area';
const POINTS = 'plan-points';

export function PlanPreview({ points, bbox, centerLat, centerLon, onCenterChange }: PlanPreviewProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [mapStyle, setMapStyle] = useState<MapStyleKey>('terrain');
  const placed = isPlanPlaced({ centerLat, centerLon });
  const { containerRef, view, unavailable, baseMissing } = useMapView({
    style: mapStyle,
    interactive: true,
    center: { lat: DEFAULT_VIEW.lat, lon: DEFAULT_VIEW.lon },
    zoom: DEFAULT_VIEW.zoom,
    onClick: ({ lat, lon }) => onCenterChange(lat, lon),
  });
  const position = usePositionRequest(false, (p) => onCenterChange(p.lat, p.lon));

  useEffect(() => {
    if (!view) return;
    view.setData(AREA, EMPTY_COLLECTION);
    view.setData(POINTS, EMPTY_COLLECTION);
    view.addLayer({ id: `${AREA}-fill`, type: 'fill', source: AREA, paint: { 'fill-color': theme.accent, 'fill-opacity': 0.06 } });
    view.addLayer({
      id: `${AREA}-line`,
      type: 'line',
      source: AREA,
      paint: { 'line-color': theme.accent, 'line-width': 1.5, 'line-dasharray': [6, 4] },
    });
    view.addLayer({
      id: POINTS,
      type: 'circle',
      source: POINTS,
      paint: { 'circle-radius': 7, 'circle-color': 'rgba(0, 0, 0, 0)', 'circle-stroke-color': theme.accent, 'circle-stroke-width': 1.5 },
    });
  }, [view, theme.accent]);

  // The plan is drawn and fitted again when its values change, not when a caller hands in equal new lists and
  // boxes: a refit on every render would undo the operator's pan at each press elsewhere on the screen.
  const planKey = `${bbox ? `${bbox.minLat},${bbox.maxLat},${bbox.minLon},${bbox.maxLon}` : ''};${points.map((p) => `${p.lat},${p.lon}`).join(';')}`;
  const plan = useMemo(() => ({ points, bbox }), [planKey]);
  useEffect(() => {
    if (!view) return;
    const { points, bbox } = plan;
    view.setData(AREA, bbox ? boxPolygon(bbox) : EMPTY_COLLECTION);
    view.setData(POINTS, pointFeatures(points));
    if (bbox) view.fitBounds(bbox, { padding: { top: 28, bottom: 28, left: 16, right: 16 }, duration: 350 });
    else if (placed) view.easeTo({ center: { lat: centerLat, lon: centerLon }, zoom: 14, duration: 350 });
  }, [view, plan, placed, centerLat, centerLon, theme]);

  const title = t('campaignNew.previewTitle').toUpperCase();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8 }}>
        <span data-testid="plan-preview-title" style={{ fontSize: 11, fontWeight: 700, letterSpacing: 0.6, color: theme.colors.textMuted }}>
          {placed ? `${title} · ${points.length} ${t('campaignNew.pts')}` : title}
        </span>
        <StyleSwitch value={mapStyle} onChange={setMapStyle} />
      </div>
      <MapFrame containerRef={containerRef} unavailable={unavailable} baseMissing={baseMissing} height={220} style={{ borderRadius: 8 }} testId="plan-preview-map">
        <MapIconButton
          label={t('campaignNew.site')}
          icon="crosshair"
          busy={position.busy}
          onPress={() => void position.request()}
          style={{ top: 8, right: 8 }}
        />
        {placed ? null : (
          <MapBanner testId="plan-preview-hint">
            <Icon name="crosshair" size={14} color={theme.accent} />
            <span style={{ fontFamily: 'inherit' }}>{t('campaignNew.previewTapHint')}</span>
          </MapBanner>
        )}
      </MapFrame>
    </div>
  );
}
