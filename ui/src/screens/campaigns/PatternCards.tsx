import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import type { PlanPattern } from '@/lib/types';
import { useTheme, withAlpha } from '@/theme';

/** The dots of each pattern's small drawing, in a 48 × 32 box. */
const DRAWINGS: Record<Exclude<PlanPattern, 'free'>, [number, number][]> = {
  grid: [0, 1, 2].flatMap((r) => [0, 1, 2, 3].map((c): [number, number] => [9 + c * 10, 6 + r * 10])),
  transect: [0, 1, 2, 3, 4].map((i): [number, number] => [8 + i * 8, 16]),
  radial: [[24, 16], ...[0, 1, 2, 3, 4, 5].map((k): [number, number] => [24 + 11 * Math.sin((k * Math.PI) / 3), 16 - 11 * Math.cos((k * Math.PI) / 3)])],
  random: [[10, 8], [30, 5], [40, 14], [18, 18], [33, 26], [8, 27], [24, 10]],
};

function Drawing({ pattern, color }: { pattern: PlanPattern; color: string }) {
  if (pattern === 'free') return <Icon name="activity" size={24} color={color} />;
  return (
    <svg width={48} height={32} viewBox="0 0 48 32" aria-hidden="true">
      {DRAWINGS[pattern].map(([x, y], i) => (
        <circle key={i} cx={x} cy={y} r={2.2} fill={color} />
      ))}
    </svg>
  );
}

const ROWS: PlanPattern[][] = [['grid', 'transect'], ['radial', 'random'], ['free']];

export function PatternCards({ value, onChange }: { value: PlanPattern; onChange: (p: PlanPattern) => void }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div role="radiogroup" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {ROWS.map((row) => (
        <div key={row.join()} style={{ display: 'flex', gap: 8 }}>
          {row.map((p) => {
            const selected = p === value;
            const color = selected ? theme.accent : theme.colors.textMuted;
            return (
              <button
                key={p}
                type="button"
                role="radio"
                aria-checked={selected}
                aria-label={t(`campaignNew.patterns.${p}`)}
                onClick={() => onChange(p)}
                style={{
                  flex: 1,
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                  padding: 10,
                  textAlign: 'left',
                  borderRadius: 10,
                  border: `1px solid ${selected ? theme.accent : theme.colors.border}`,
                  background: selected ? withAlpha(theme.accent, '18') : theme.colors.surface,
                  cursor: 'pointer',
                  color: theme.colors.text,
                }}
              >
                <Drawing pattern={p} color={color} />
                <span style={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
                  <span style={{ fontSize: 13, fontWeight: 700, color: selected ? theme.accent : theme.colors.text }}>{t(`campaignNew.patterns.${p}`)}</span>
                  <span
                    style={{
                      fontSize: 11,
                      color: theme.colors.textMuted,
                      display: '-webkit-box',
                      WebkitLineClamp: 2,
                      WebkitBoxOrient: 'vertical',
                      overflow: 'hidden',
                    }}
                  >
                    {t(`campaignNew.patterns.${p}Desc`)}
                  </span>
                </span>
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}
