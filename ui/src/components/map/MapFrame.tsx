import type { CSSProperties, ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { useTheme } from '@/theme';

export interface MapFrameProps {
  containerRef: RefObject<HTMLDivElement | null>;
  unavailable: boolean;
  height?: number | string;
  style?: CSSProperties;
  /** overlays drawn over the map (buttons, banners) */
  children?: ReactNode;
  testId?: string;
}

/** The box a map fills: the renderer's container, the overlays above it, or the note that no map can be drawn. */
export function MapFrame({ containerRef, unavailable, height, style, children, testId }: MapFrameProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div
      data-testid={testId}
      data-map-box=""
      style={{ position: 'relative', height, overflow: 'hidden', background: theme.colors.surfaceAlt, ...style }}
    >
      <div ref={containerRef} data-map-canvas="" style={{ position: 'absolute', inset: 0 }} />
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
      {children}
    </div>
  );
}
