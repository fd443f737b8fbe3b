import type { CSSProperties, ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { useTheme, withAlpha } from '@/theme';

export interface MapFrameProps {
  /** the renderer's container, for a live map (a picture of a map has none) */
  containerRef?: RefObject<HTMLDivElement | null>;
  /** the frame's own box */
  boxRef?: RefObject<HTMLDivElement | null>;
  unavailable: boolean;
  /** the base map could not be had: a caption says so over the plain background */
  baseMissing?: boolean;
  height?: number | string;
  style?: CSSProperties;
  /** overlays drawn over the map (buttons, banners) */
  children?: ReactNode;
  testId?: string;
}

/** The box a map fills: the renderer's container, the overlays above it, or the note that no map can be drawn. */
export function MapFrame({ containerRef, boxRef, unavailable, baseMissing = false, height, style, children, testId }: MapFrameProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div
      ref={boxRef}
      data-testid={testId}
      data-map-box=""
      style={{ position: 'relative', height, overflow: 'hidden', background: theme.colors.surfaceAlt, ...style }}
    >
      {containerRef ? <div ref={containerRef} data-map-canvas="" style={{ position: 'absolute', inset: 0 }} /> : null}
      {unavailable ? (
        <div
          role="note"
          style={{
            position: 'absolute',
            inset: 0,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            padding: 12,
            textAlign: 'center',
            fontSize: 12,
            color: theme.colors.textMuted,
          }}
        >
          {t('campaigns.mapUnavailable')}
        </div>
      ) : null}
      {baseMissing && !unavailable ? (
        <div
          role="note"
          data-testid="map-base-missing"
          style={{
            position: 'absolute',
            top: 8,
            left: 8,
            maxWidth: '60%',
            padding: '2px 6px',
            borderRadius: 4,
            fontSize: 10,
            color: theme.colors.textMuted,
            background: withAlpha(theme.colors.surface, 'cc'),
            pointerEvents: 'none',
          }}
        >
          {t('campaigns.mapBaseMissing')}
        </div>
      ) : null}
      {children}
    </div>
  );
}
